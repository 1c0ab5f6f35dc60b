// An archive as it arrives from a server (7z, zip, rar, rar5, cab), sized and unpacked by the
// archive glue. Whatever the items' names and kinds, nothing may be written outside the output
// folder, no link may be made, and every file reported lies inside the output folder.
#include <filesystem>
#include <string>

#include "platform/CodePage.h"
#include "update/SevenZip.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

class InsideOutputFolder : public ISevenZipCallback {
public:
    explicit InsideOutputFolder(std::string outDir) : outDir_(std::move(outDir)) {}
    void SetTotal(UInt64) override {}
    void SetCompleted(const UInt64* completed) override { fuzz::Check(completed != nullptr, "null progress"); }
    void OnFileExtracted(const wchar_t* fullPath) override {
        const std::string path = platform::WideToUtf8(fullPath);
        const fs::path normal = fs::path(path).lexically_normal();
        fuzz::Check(path.rfind(outDir_, 0) == 0 && normal.string().rfind(outDir_, 0) == 0,
                    "a file reported outside the output folder", path);
    }

private:
    std::string outDir_;
};

// The run's folder holds the archive and the output folder, nothing else; the output folder no link.
void CheckTree(const fs::path& root) {
    for (const fs::path& entry : fuzz::ListTree(root)) {
        const std::string first = entry.begin()->string();
        fuzz::Check(first == "archive" || first == "out", "written outside the output folder", entry.string());
        fuzz::Check(!fs::is_symlink(root / entry), "a link was made", entry.string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::string archive = (work.path() / "archive").string();
    const std::string out = (work.path() / "out").string() + "/";
    testsupport::WriteFile(archive, std::string(fuzz::AsText(data, size)));
    UInt64 total = 0;
    SevenZipGetUnpackSize(archive.c_str(), &total);
    InsideOutputFolder callback(out);
    SevenZipExtract(out.c_str(), archive.c_str(), &callback);
    CheckTree(work.path());
    return 0;
}
