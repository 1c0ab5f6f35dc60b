// AutoPatch/SocketConfig.ini, the version-server list, loaded by a fresh selector (no probe runs:
// the targets touch no network).
#include "update/FastServerSelector.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    testsupport::WriteFile(work.path() / "AutoPatch/SocketConfig.ini", std::string(fuzz::AsText(data, size)));
    CFastServerSelector selector;
    const int loaded = selector.Load(work.str());
    fuzz::Check(loaded == 0 || loaded == 1, "unknown load result");
    fuzz::Check(selector.Load(work.str()) == 0, "a list was loaded twice");
    return 0;
}
