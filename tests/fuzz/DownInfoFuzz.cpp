// downinfo.ini as the launch events find it (the user or another program may have changed it):
// every section reads, an existing file is never replaced, and values written read back.
#include <filesystem>

#include "report/DownInfo.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

struct Section {
    std::wstring version, downloaded, mirelExtracted, averageSpeed, time, errorType, cdn;
};

Section Read(int type) {
    Section s;
    ReadDownInfoSection(type, &s.version, &s.downloaded, &s.mirelExtracted, &s.averageSpeed, &s.time, &s.errorType,
                        &s.cdn);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::string file(fuzz::AsText(data, size));
    const std::filesystem::path path = work.path() / "downinfo.ini";
    testsupport::WriteFile(path, file);
    SetDownInfoPath(path.wstring());
    for (int type = 0; type <= kEventPlayTimeOut + 1; ++type) Read(type);
    fuzz::Check(CreateDownInfoIni() && testsupport::ReadFile(path) == file, "an existing file was replaced");

    const int type = size > 0 ? data[0] % kEventPlayTimeOut + 1 : kEventError;
    WriteDownInfoSection(type, L"2.0.613", 42, 7, 1024, L"01:02:03", L"5", L"cdn1");
    const Section s = Read(type);
    fuzz::Check(s.version == L"2.0.613" && s.downloaded == L"42%" && s.mirelExtracted == L"7%" &&
                    s.averageSpeed == L"1024KB/S" && s.time == L"01:02:03",
                "a written section does not read back");
    fuzz::Check(type != kEventError || s.errorType == L"5", "the error type does not read back");
    fuzz::Check(type != kEventDownloaded || s.cdn == L"cdn1", "the CDN does not read back");
    return 0;
}
