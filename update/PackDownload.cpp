// The packs of the resource task: the checksum cache, the mirel.7z download into the staging area,
// the two pack groups downloaded into the game folder, and their verification.
#include <filesystem>
#include <system_error>

#include "common/ScrambledFile.h"
#include "download/CurlDownloader.h"
#include "platform/Path.h"
#include "report/DownInfo.h"
#include "update/ResDownloadTask.h"

namespace JxResDownloadTask {
namespace {

// Names of the vx and data packs of one group; both point at string literals, so a copy stays
// valid for the program's life.
struct GroupPacks {
    const char* vx;
    const char* data;
};

// Full gives vx.tpd and data.tpd; any other group gives the _1 names, so the two groups never
// write the same file in the game folder.
GroupPacks PacksOf(PackGroup group) {
    return group == PackGroup::Full ? GroupPacks{"vx.tpd", "data.tpd"} : GroupPacks{"vx_1.tpd", "data_1.tpd"};
}

// What identifies one state of a file for the cache: its size and modification time.
std::optional<std::string> FileStamp(const std::string& nativePath) {
    // Size and write time joined by a colon, e.g. a 2048-byte file gives "2048:" followed by the
    // clock's tick count; any error, such as a missing file, gives nullopt so nothing is cached
    // for it.
    std::error_code ec;
    const auto size = std::filesystem::file_size(nativePath, ec);
    if (ec) return std::nullopt;
    const auto time = std::filesystem::last_write_time(nativePath, ec);
    if (ec) return std::nullopt;
    return std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
}

// One line per name, each ended by CRLF: base "u/" and names a, b give "u/a\r\nu/b\r\n"; no names
// give an empty list.
std::string DownloadList(const std::string& baseUrl, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += baseUrl + name + "\r\n";
    return list;
}

bool FileExists(const std::string& path) { return platform::IsRegularFile(platform::NativePath(path)); }

}  // namespace

// A cached checksum is reused only while the file's stamp still equals the one filed with it;
// otherwise the file is hashed again and the entry replaced. A file that cannot be stamped or
// hashed gives nullopt and leaves the cache as it was.
std::optional<std::uint32_t> CResDownloadTask::GetFileChecksum(const std::string& path) {
    const std::string native = platform::NativePath(path);
    // Held for the whole hash: the task's checksums are computed one at a time.
    std::lock_guard<std::mutex> hold(m_csCache);
    const std::optional<std::string> stamp = FileStamp(native);
    if (!stamp) return std::nullopt;
    auto cached = m_checksumCache.find(native);
    if (cached != m_checksumCache.end() && cached->second.first == *stamp) return cached->second.second;
    const std::optional<std::uint32_t> checksum = TryHashFile(native.c_str());
    if (!checksum) return std::nullopt;
    m_checksumCache[native] = {*stamp, *checksum};
    return checksum;
}

// Always true; called before a pack is deleted, so a new file at the same path cannot match a
// stale entry by its stamp alone.
bool CResDownloadTask::ForgetChecksum(const std::string& path) {
    std::lock_guard<std::mutex> hold(m_csCache);
    m_checksumCache.erase(platform::NativePath(path));
    return true;
}

void CResDownloadTask::NotifyFileChecksum(const std::string& path, std::uint32_t checksum) {
    const std::string native = platform::NativePath(path);
    std::lock_guard<std::mutex> hold(m_csCache);
    // Filed under the file as it stands now: any later change of it makes the entry stale.
    if (const std::optional<std::string> stamp = FileStamp(native)) m_checksumCache[native] = {*stamp, checksum};
}

// Empty name or path fails; a listed pack passes only when its checksum can be computed and equals
// the list's.
bool CResDownloadTask::VerifyFileChecksum(const std::string& name, const std::string& path) {
    if (name.empty() || path.empty()) return false;
    const CheckListRecord* record = FindCheckListRecord(name);
    // A pack that the check list does not name is not part of this version: nothing to verify.
    if (!record) return true;
    const std::optional<std::uint32_t> checksum = GetFileChecksum(path);
    return checksum && *checksum == record->checksum;
}

// *packPath is set before any download, so the caller learns the path even when the download
// fails; it stays untouched when -1 is returned for a missing root, URL or game folder.
int CResDownloadTask::DownloadMirelPack(const std::string& root, const std::string& baseUrl, int folderNo,
                                        std::string* packPath) {
    if (root.empty() || baseUrl.empty() || !GetRootDir()) return -1;
    const std::string list = DownloadList(baseUrl, m_mirelList);
    const std::string folder = root + "AutoPatch/update/my/" + std::to_string(folderNo);
    const std::string pack = folder + "/mirel.7z";
    *packPath = pack;
    // A pack already in the folder is kept when it matches the check list, and its listed size
    // goes to m_dKeptMirel so progress counts it; otherwise its cache entry and file are removed
    // and the download starts over.
    if (FileExists(pack)) {
        const CheckListRecord* record = FindCheckListRecord("mirel.7z");
        const std::optional<std::uint32_t> checksum = GetFileChecksum(pack);
        if (record && checksum && *checksum == record->checksum) {
            m_dKeptMirel = record->size;
        } else {
            ForgetChecksum(pack);
            platform::DeleteFile(platform::NativePath(pack));
        }
    }
    if (m_bStop) return kNnStopped;
    // The flag brackets the transfer: while it is clear, progress reports zero speed for mirel.
    m_bMirelDownloading = true;
    const int result = NN_nn(list.c_str(), folder.c_str(), this, 0, folderNo);
    m_bMirelDownloading = false;
    return result;
}

int CResDownloadTask::DownloadDataPacks(const std::string& root, const std::string& baseUrl, int downloadId,
                                        std::string* vxPath, std::string* dataPath, PackGroup group) {
    if (root.empty() || baseUrl.empty()) return -1;
    const bool full = group == PackGroup::Full;
    const GroupPacks packs = PacksOf(group);
    const std::string list = DownloadList(baseUrl, full ? m_fullList : m_incList);
    *vxPath = root + packs.vx;
    *dataPath = root + packs.data;
    std::atomic<double>& keptVx = full ? m_dKeptVx : m_dKeptVxInc;
    std::atomic<double>& keptData = full ? m_dKeptData : m_dKeptDataInc;

    // Packs already in place are kept when they match the check list, so the download finds them complete.
    struct InPlace {
        const char* name;
        std::string path;
        std::atomic<bool>& checking;
        std::atomic<double>& kept;
        bool exists = false;
        std::optional<std::uint32_t> checksum;
    } inPlace[] = {{packs.vx, *vxPath, m_bCheckingVx, keptVx, false, {}}, {packs.data, *dataPath, m_bCheckingData, keptData, false, {}}};
    // One hasher per existing pack; each lambda writes only its own element, and all are joined
    // before any checksum is read. The cache lock in GetFileChecksum makes the hashes run one
    // after another.
    std::vector<std::unique_ptr<platform::Thread>> hashers;
    for (InPlace& pack : inPlace) {
        pack.exists = FileExists(pack.path);
        if (!pack.exists) continue;
        pack.checking = true;
        hashers.push_back(std::make_unique<platform::Thread>([this, &pack] { pack.checksum = GetFileChecksum(pack.path); }));
    }
    for (auto& hasher : hashers) hasher->Join();
    // A matching pack counts its listed size as already downloaded; any other is deleted, so the
    // download fetches it whole.
    for (InPlace& pack : inPlace) {
        if (!pack.exists) continue;
        pack.checking = false;
        const CheckListRecord* record = FindCheckListRecord(pack.name);
        if (record && pack.checksum && *pack.checksum == record->checksum) {
            pack.kept = record->size;
        } else {
            ForgetChecksum(pack.path);
            platform::DeleteFile(platform::NativePath(pack.path));
        }
    }

    // Stop is checked only after the in-place checks, so a raised flag lets them finish but starts
    // no transfer.
    if (m_bStop) return kNnStopped;
    std::atomic<bool>& downloading = full ? m_bFullDownloading : m_bIncDownloading;
    downloading = true;
    const int result = NN_nn(list.c_str(), root.c_str(), this, 0, downloadId);
    downloading = false;
    return result;
}

// Downloads from base URL 0 and, when that gives a result below 1 other than kNnStopped, retries
// once from base URL 1; a completed download is then verified pack by pack. Each early end stores
// a result or notes the stop and calls Wake; success calls FinishUpdate instead and returns 1.
int CResDownloadTask::PackGroupThread(PackGroup group) {
    const char* rootDir = GetRootDir();
    if (!rootDir) {
        m_nResult = kResNoGameFolder;
        Wake();
        return -1;
    }
    const std::string root = rootDir;
    const bool full = group == PackGroup::Full;
    const GroupPacks packs = PacksOf(group);
    std::string vx, data, base;
    GetBaseUrl(0, &base);
    int result = DownloadDataPacks(root, base, 1, &vx, &data, group);
    if (result < 1 && result != kNnStopped) {
        GetBaseUrl(1, &base);
        result = DownloadDataPacks(root, base, 1, &vx, &data, group);
    }
    std::atomic<bool>& done = full ? m_bFullDone : m_bIncDone;
    if (result == kNnStopped) {
        NoteStopped();
        Wake();
        return 0;
    }
    if (result != kNnComplete) {
        done = false;
        m_nResult = DownloadFailure(result);
        Wake();
        return 0;
    }

    std::atomic<bool>& checkingVx = full ? m_bCheckingVx : m_bCheckingVxInc;
    std::atomic<bool>& checkingData = full ? m_bCheckingData : m_bCheckingDataInc;
    checkingVx = true;
    checkingData = true;
    // Both packs are verified on their own threads; vxOk and dataOk are read only after the block
    // holding both threads has closed.
    bool vxOk = false, dataOk = false;
    {
        platform::Thread a([&] { vxOk = VerifyFileChecksum(packs.vx, vx); });
        platform::Thread b([&] { dataOk = VerifyFileChecksum(packs.data, data); });
    }
    struct Failure {
        bool failed;
        const std::string& path;
        std::atomic<double>& kept;
        const wchar_t* first;
        const wchar_t* second;
    } failures[] = {{!vxOk, vx, full ? m_dKeptVx : m_dKeptVxInc, kErrVxPack, kErrVxPackAgain},
                    {!dataOk, data, full ? m_dKeptData : m_dKeptDataInc, kErrDataPack, kErrDataPackAgain}};
    // The loop returns at the first failed pack, so when both fail only the vx pack is reported
    // and deleted; its kept size is zeroed so progress stops counting it.
    for (const Failure& failure : failures) {
        if (!failure.failed) continue;
        ReportEvent(kEventError, 0, failure.first);
        ReportEvent(kEventError, 0, failure.second);
        ForgetChecksum(failure.path);
        platform::DeleteFile(platform::NativePath(failure.path));
        failure.kept = 0;
        done = false;
        checkingVx = false;
        checkingData = false;
        m_nResult = kResVerifyFailed;
        Wake();
        return -1;
    }
    done = true;
    checkingVx = false;
    checkingData = false;
    FinishUpdate();
    return 1;
}

}  // namespace JxResDownloadTask
