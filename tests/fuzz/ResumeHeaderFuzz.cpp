// The multi-file engine's resume header (target name plus ".jx$"): six 64-bit slots, the file's
// size and the bytes done per range, read from whatever the file holds; writing one slot keeps the
// others. The first byte picks the slot to write, the next eight its value, the rest is the file.
#include <algorithm>
#include <cstring>

#include "download/DownBase.h"
#include "download/NnFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The slot as the file's bytes give it: slots past the file's end read as 0.
std::uint64_t SlotInFile(const std::string& file, int slot) {
    std::uint64_t header[kNnHeaderSlots] = {};
    std::memcpy(header, file.data(), std::min(file.size(), sizeof header));
    return header[slot];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const int written = data[0] % kNnHeaderSlots;
    std::uint64_t value = 0;
    std::memcpy(&value, data + 1, sizeof value);
    const std::string file(fuzz::AsText(data + 9, size - 9));
    fuzz::ScopedWorkFolder work;
    const std::string path = (work.path() / "pack.7z.jx$").string();
    testsupport::WriteFile(path, file);
    NnFile header;
    fuzz::Check(header.Open(path, NnFile::Mode::OpenExisting), "header not opened");
    for (int slot = 0; slot < kNnHeaderSlots; ++slot) {
        std::uint64_t read = 1;
        fuzz::Check(GetDownloadSize(&header, slot, &read) && read == SlotInFile(file, slot), "slot misread");
    }
    fuzz::Check(SetDownloadSize(&header, written, &value), "slot not written");
    for (int slot = 0; slot < kNnHeaderSlots; ++slot) {
        std::uint64_t read = 0;
        GetDownloadSize(&header, slot, &read);
        fuzz::Check(read == (slot == written ? value : SlotInFile(file, slot)), "a write changed another slot");
    }
    header.Close();
    fuzz::Check(testsupport::ReadFile(path).substr(kNnHeaderSlots * 8) ==
                    (file.size() > kNnHeaderSlots * 8 ? file.substr(kNnHeaderSlots * 8) : ""),
                "a write changed bytes past the header");
    return 0;
}
