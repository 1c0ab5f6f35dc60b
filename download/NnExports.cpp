#include "download/NnExports.h"

#include <algorithm>
#include <memory>
#include <string>

#include "download/DownN1.h"
#include "download/DownNN.h"
#include "download/NnDebugLog.h"
#include "download/NnSettings.h"
#include "platform/Clock.h"

namespace {

void Register(CDownBase* down) {
    NnModule& m = NnRawModule();
    platform::CriticalSectionGuard guard(m.registryLock);
    m.registry.push_back(down);
}

// Unregisters the downloader; true when it was stopped.
bool Unregister(CDownBase* down) {
    NnModule& m = NnRawModule();
    platform::CriticalSectionGuard guard(m.registryLock);
    m.registry.erase(std::find(m.registry.begin(), m.registry.end(), down));
    return down->stop != 0;
}

template <class Engine>
int RunDownload(const char* list, const char* dir, std::uint32_t notifyWnd, int id, unsigned periodMs,
                bool* stopped) {
    if (!list || !dir) {
        NnDebugLog("input null\n");
        return 0;
    }
    std::string folder = dir;
    if (folder.size() > 258) return 0;  // a '\' may still be appended
    auto down = std::make_unique<Engine>();
    down->progress.id = id;
    Register(down.get());
    int result = down->Download(list, folder, notifyWnd, id, periodMs);
    down->endEvent.Set();
    *stopped = Unregister(down.get());
    return result;
}

}  // namespace

extern "C" int NN_Down_nn(const char* urlList, const char* dir, std::uint32_t notifyWnd, int id,
                          unsigned progressPeriodMs) {
    if (!NnRawModule().ready) {
        NnDebugLog("init fail");
        return 0;
    }
    NnDebugLog("NN_nn in --> id: %d", id);
    bool stopped = false;
    int result = RunDownload<CDownNN>(urlList, dir, notifyWnd, id, progressPeriodMs, &stopped);
    if (stopped) result = kNnStopped;
    NnDebugLog("NN_nn out <-- id: %d, exit: %d", id, result);
    return result;
}

extern "C" int NN_Down_n1(const char* mirrorList, const char* dir, std::uint32_t notifyWnd, int id,
                          unsigned progressPeriodMs) {
    bool stopped = false;
    return RunDownload<CDownN1>(mirrorList, dir, notifyWnd, id, progressPeriodMs, &stopped);
}

extern "C" int NN_Stop(int id) {
    NnModule& m = NnRawModule();
    if (!m.ready) {
        NnDebugLog("init fail");
        return 0;
    }
    NnDebugLog("NN_Stop in --> id: %d", id);
    platform::CriticalSectionGuard guard(m.registryLock);
    auto it = std::find_if(m.registry.begin(), m.registry.end(), [id](CDownBase* d) { return d->progress.id == id; });
    if (it == m.registry.end()) {
        NnDebugLog("NN_stop out <-- id: null");
        return 0;
    }
    CDownBase* down = *it;
    down->stop = 1;
    ++down->stop;
    if (down->typeBits == 1 || down->typeBits == 2) {
        platform::WaitForSingleObject(down->endEvent, platform::INFINITE);
        platform::Sleep(NnTuning().stopGraceMs);
    } else {
        NnDebugLog("NN_stop type error");
    }
    NnDebugLog("NN_stop out <-- id: %d", id);
    return 1;
}
