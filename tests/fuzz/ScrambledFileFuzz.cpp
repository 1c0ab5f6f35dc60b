// The scrambled container as it comes from disk: the checked read, the fallback to the built-in
// document, a write and read back of the same bytes, and NetBar.dat.
#include <cstring>

#include "common/ScrambledFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr unsigned kBuiltinGameConfig = 7003;

// A container that passes its checksum unscrambles to exactly its body, zero-terminated.
void CheckedRead(const std::string& bytes) {
    testsupport::WriteFile(std::filesystem::current_path() / "doc.dat", bytes);
    char* plain = nullptr;
    if (ReadScrambledFile("doc.dat", &plain)) {
        fuzz::Check(bytes.size() >= 4, "a container shorter than its checksum was accepted");
        const std::size_t n = bytes.size() - 4;
        std::string expected(n + 1, '\0');
        ScrambleBytes(reinterpret_cast<const unsigned char*>(bytes.data()) + 4,
                      reinterpret_cast<unsigned char*>(expected.data()), static_cast<int>(n));
        fuzz::Check(std::memcmp(plain, expected.data(), n + 1) == 0, "unscrambled body differs");
        delete[] plain;
    }
    // Damaged or not, a document is always had: the file's, else the built-in one.
    char* document = nullptr;
    fuzz::Check(ReadScrambledFileOrBuiltin("doc.dat", kBuiltinGameConfig, kDocumentWorkBuffer, &document),
                "neither the file nor the built-in document was read");
    delete[] document;
}

// Any bytes written as a container read back unchanged.
void RoundTrip(const std::string& bytes) {
    testsupport::WriteFile(std::filesystem::current_path() / "plain.txt", bytes);
    fuzz::Check(WriteScrambledFile("plain.txt", "round.dat"), "container not written");
    char* plain = nullptr;
    fuzz::Check(ReadScrambledFile("round.dat", &plain), "written container rejected");
    fuzz::Check(std::memcmp(plain, bytes.data(), bytes.size()) == 0 && plain[bytes.size()] == '\0',
                "container read back differs");
    delete[] plain;
}

void NetBar(const std::string& bytes) {
    testsupport::WriteFile(std::filesystem::current_path() / "ini/english/NetBar.dat", bytes);
    fuzz::Check(ReadNetBarData().size() <= 255, "channel id longer than its length byte allows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::string bytes(fuzz::AsText(data, size));
    CheckedRead(bytes);
    RoundTrip(bytes);
    NetBar(bytes);
    return 0;
}
