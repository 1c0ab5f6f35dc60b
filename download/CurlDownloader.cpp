/*
 * NN_nn registers a CDownNN in the module's registry and calls Download. Download splits the CR LF
 * list into one record for each distinct plain file name and probes each record's remote size. Run
 * then creates each ".jx!" file, starts transfer threads running CurlDownloadResume, joins them,
 * moves the finished files into place and reports their checksums. NN_StopAll raises the stop flag
 * of every registered downloader, and NN_nn returns kNnStopped whenever that flag is up once
 * Download has returned.
 */
#include "download/CurlDownloader.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <strings.h>

#include "common/Helpers.h"
#include "download/NnDebugLog.h"
#include "platform/Clock.h"
#include "platform/Path.h"

namespace {

// A URL line longer than this ends the parse of the list.
constexpr std::size_t kMaxLine = 1023;
// A dir longer than this makes NN_nn fail before it registers anything.
constexpr std::size_t kMaxFolder = 258;
constexpr std::size_t kTransferSlots = 3;

bool IsHttpUrl(const std::string& url) {
    // The scheme is compared without regard to case; any other scheme, or no scheme at all, is
    // refused.
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The size of one URL line, probed on the shared handle; -1 when it has none. A raised stop ends the probe.
std::int64_t GetListRemoteSize(const std::string& line, const std::atomic<int>& stop) {
    if (!IsHttpUrl(line)) {
        NnDebugLog("JudgeProtocol null\n");
        return -1;
    }
    return static_cast<std::int64_t>(CurlHeadSize(SharedCurlHandle::Instance(), line.c_str(), &stop));
}

// Makes an empty ".jx!" file exist (an existing one keeps its bytes).
bool TouchTempFile(const std::string& path) {
    // "ab" creates the file without truncating it, so a partial download keeps its bytes to resume
    // from.
    FILE* f = std::fopen(platform::NativePath(path).c_str(), "ab");
    if (!f) return false;
    return std::fclose(f) == 0;
}

// Tells owner the checksum of a file now in place, when its transfer saw every byte of it.
void ReportChecksum(const CurlTransferCtx& ctx, ICurlProgressListener* owner) {
    if (!ctx.checksum) return;
    if (const std::optional<std::uint32_t> checksum = ctx.checksum->Finish())
        owner->NotifyFileChecksum(ctx.finalPath, *checksum);
}

}  // namespace

NnModule& NnCurlModule() {
    // The static is initialised once, even when threads race here, and the module is never
    // deleted.
    static NnModule* module = [] {
        auto* m = new NnModule;  // lives for the whole process: downloads may run until exit
        // The module is ready only when the shared curl handle exists; later calls see the same
        // value.
        m->ready = SharedCurlHandle::Instance()->handle != nullptr;
        return m;
    }();
    return *module;
}

namespace JxDownNN {

CDownNN::CDownNN() {
    typeBits = 2;
    filesPerBatch = 1;
    connsPerFile = 3;
    threadSlots = 3;
}

CDownNN::~CDownNN() {
    // Each transfer thread is joined before the members are destroyed, including the contexts the
    // threads read.
    for (auto& thread : threads) thread->Join();
}

int CDownNN::Download(const char* urlList, std::string dir, ICurlProgressListener* owner, int, int id) {
    // Run sets state to 1, so a second Download on the same object is refused.
    if (progress.state != 0) {
        NnDebugLog("Init error\n");
        return 0;
    }
    progress.id = id;
    if (!urlList) {
        NnDebugLog("input null\n");
        return 0;
    }
    if (dir.empty()) {
        NnDebugLog("input szPath error\n");
        return 0;
    }
    // For example, "dl" becomes "dl\".
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (!MakeDirs(dir)) {
        NnDebugLog("JudgeDir error\n");
        return 0;
    }
    const std::string list = urlList;
    // A list with no CR LF at all is refused, so even a single URL needs a CR LF after it.
    if (list.find("\r\n") == std::string::npos) {
        NnDebugLog("no find \\r\\n\n");
        return 0;
    }
    for (std::size_t pos = 0; pos < list.size();) {
        std::size_t end = list.find("\r\n", pos);
        const bool last = end == std::string::npos;
        if (last) end = list.size();
        const std::string line = list.substr(pos, end - pos);
        pos = last ? end : end + 2;
        const std::size_t slash = line.rfind('/');
        // The empty piece after the final CR LF has no slash and ends the parse quietly.
        if (last && slash == std::string::npos) break;
        // The name after the last '/' becomes a file in dir: it must be a plain name.
        const std::string name = slash == std::string::npos ? std::string() : line.substr(slash + 1);
        // A line that is not last and has no slash gets an empty name, which must still pass
        // IsPlainFileName. A bad line ends the parse but keeps the records already made.
        if (line.size() > kMaxLine || name.size() > static_cast<std::size_t>(kNnNameMax) ||
            !platform::IsPlainFileName(name)) {
            NnDebugLog("input szUrl error\n");
            break;
        }
        // One file, one transfer: a second line for the same name would write the same ".jx!" file.
        if (std::any_of(tasks.begin(), tasks.end(), [&](const NnTaskRecord& r) { return r.name == name; })) continue;
        NnTaskRecord record;
        record.name = name;
        record.dir = dir;
        record.urls.push_back(line);
        record.size = GetListRemoteSize(line, stop);
        tasks.push_back(std::move(record));
    }
    // A stop raised while sizes are probed drops every task, so Run returns 0.
    if (stop.load()) tasks.clear();
    return Run(owner);
}

int CDownNN::Run(ICurlProgressListener* owner) {
    // On this early return progress.state stays 0.
    if (tasks.empty() || !owner) return 0;
    progress.state = 1;
    bool prepared = true;
    for (NnTaskRecord& record : tasks) {
        record.finalPath = record.dir + record.name;
        const std::string finalNative = platform::NativePath(record.finalPath);
        // With an unknown size (-1) an existing file cannot be compared, so it stays until its
        // transfer's move replaces it.
        if (platform::PathExists(finalNative) && record.size >= 0) {
            if (platform::FileSize(finalNative) == record.size) {
                record.state = 0;
                continue;
            }
            platform::DeleteFile(finalNative);
        }
        record.tempPath = record.finalPath + ".jx!";
        // A failure here stops preparing files; transfers already started still run and are joined
        // below.
        if (!TouchTempFile(record.tempPath)) {
            NnDebugLog("CreateFile error: %d\n", errno);
            prepared = false;
            break;
        }
        // The temp file is already made, but no new transfer starts once stop is raised.
        if (stop.load()) break;
        auto ctx = std::make_unique<CurlTransferCtx>();
        ctx->owner = owner;
        ctx->downloader = this;
        ctx->stop = &stop;
        ctx->tempPath = record.tempPath;
        ctx->finalPath = record.finalPath;
        ctx->url = record.urls.front();
        ctx->kind = CurlFileKindOf(record.name);
        // At most three transfers at once: a fourth file waits for the oldest running one.
        if (threads.size() >= kTransferSlots) threads[threads.size() - kTransferSlots]->Join();
        // raw stays valid because transfers owns the context until every thread has been joined
        // and transfers is cleared.
        CurlTransferCtx* raw = ctx.get();
        transfers.push_back(std::move(ctx));
        threads.push_back(std::make_unique<platform::Thread>([raw] { CurlDownloadResume(raw); }));
    }
    for (auto& thread : threads) thread->Join();

    bool complete = prepared && !stop.load();
    for (auto& ctx : transfers) {
        // A transfer whose state is not 0 keeps its ".jx!" file, so a later run can resume it.
        if (ctx->state != 0 ||
            !platform::MoveFileEx(platform::NativePath(ctx->tempPath), platform::NativePath(ctx->finalPath),
                                  platform::MOVEFILE_REPLACE_EXISTING)) {
            complete = false;
            continue;
        }
        ReportChecksum(*ctx, owner);
    }
    // A skipped record has state 0; a record the loop never reached has no tempPath, so it makes
    // the run fail.
    const bool everyRecordReached =
        std::all_of(tasks.begin(), tasks.end(), [](const NnTaskRecord& r) { return r.state == 0 || !r.tempPath.empty(); });
    const bool diskFull = std::any_of(transfers.begin(), transfers.end(), [](const auto& ctx) { return ctx->diskFull; });
    transfers.clear();
    if (complete && everyRecordReached) return kNnComplete;
    return diskFull ? kNnDiskFull : kNnFailed;
}

}  // namespace JxDownNN

int NN_nn(const char* urlList, const char* dir, ICurlProgressListener* owner, int ignored, int id) {
    NnModule& module = NnCurlModule();
    if (!module.ready) {
        NnDebugLog("init fail");
        return kNnFailed;
    }
    NnDebugLog("NN_nn in --> id: %d", id);
    // These checks fail before registering, so NN_StopAll never sees such a call.
    if (!urlList || !dir || std::string(dir).size() > kMaxFolder) return kNnFailed;
    const std::string list = urlList;
    auto downloader = std::make_unique<JxDownNN::CDownNN>();
    {
        platform::CriticalSectionGuard guard(module.registryLock);
        // The downloader is registered before Download, so NN_StopAll can reach it during the
        // probes as well as the transfers.
        module.registry.push_back(downloader.get());
    }
    int result = downloader->Download(list.c_str(), dir, owner, ignored, id);
    downloader->endEvent.Set();
    {
        platform::CriticalSectionGuard guard(module.registryLock);
        // A stop raised before the downloader is unregistered turns any result into kNnStopped, a
        // complete download included.
        if (downloader->stop.load()) result = kNnStopped;
        std::erase(module.registry, downloader.get());
    }
    NnDebugLog("NN_nn out <-- id: %d, exit: %d", id, result);
    return result;
}

int NN_StopAll() {
    NnModule& module = NnCurlModule();
    if (!module.ready) {
        NnDebugLog("init fail");
        return 0;
    }
    {
        platform::CriticalSectionGuard guard(module.registryLock);
        // Under the lock, no downloader can leave the registry and be destroyed while its flag is
        // set.
        for (CDownBase* downloader : module.registry) downloader->stop = 1;
    }
    // After a tuned pause the call returns; it does not join the downloads.
    platform::Sleep(CurlTuning().stopAllPauseMs);
    return 1;
}
