#include "update/MyUnrar.h"

#include <fstream>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Path.h"
#include "update/SevenZip.h"
#include "update/UpdateTimings.h"

namespace {

constexpr int kMinVersion = 1001;
constexpr int kMaxVersion = 10062;

// The leading digits of the four characters that begin eight before the end (a file name of four
// digits, a dot and a three-letter extension gives the four digits); 0 when there are none.
int VersionFromArchivePath(const std::string& path) {
    if (path.size() < 8) return 0;
    int value = 0;
    for (char c : path.substr(path.size() - 8, 4)) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

int ReadVersion(const std::string& file) {
    std::ifstream in(file);
    int version = 0;
    if (!(in >> version)) version = 0;
    return version;
}

// Written beside the old file and renamed over it, so a failure never leaves version.dat half written.
bool WriteVersionAtomically(const std::string& file, int version) {
    std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << version;
        out.flush();
        if (!out) {
            platform::DeleteFile(temporary);
            return false;
        }
    }
    if (platform::MoveFileEx(temporary, file, platform::MOVEFILE_REPLACE_EXISTING)) return true;
    platform::DeleteFile(temporary);
    return false;
}

bool MoveFileAside(const std::string& src, const std::string& dst) {
    const unsigned flags = platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_COPY_ALLOWED;
    if (platform::MoveFileEx(src, dst, flags)) return true;
    std::string del = dst + ".del";
    platform::MoveFileEx(dst, del, flags);
    if (platform::MoveFileEx(src, dst, flags)) {
        platform::MoveFileEx(del, "", platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_DELAY_UNTIL_REBOOT);
        return true;
    }
    platform::MoveFileEx(del, dst, flags);
    return false;
}

}  // namespace

int CMyUnrar::Init(const std::string& gameDir, platform::HWND notifyWnd, int id) {
    m_gameDir = gameDir;
    m_notifyWnd = notifyWnd;
    m_id = id;
    m_archives.clear();
    return 1;
}

int CMyUnrar::AddArchive(const std::string& relativePath) {
    m_archives.push_back(relativePath);
    return 1;
}

int CMyUnrar::Run() {
    UnpackProgressRecord record;
    const int n = static_cast<int>(m_archives.size());
    int result = 0;
    for (int i = 0; i < n; ++i) {
        result = 0;
        std::string fullPath = platform::JoinPath(m_gameDir, m_archives[i]);
        record.id = m_id;
        record.path = fullPath;
        record.percent = (i * 100) / n;
        platform::SendMessage(m_notifyWnd, kUnpackProgressMsg, reinterpret_cast<platform::WPARAM>(&record),
                              kUnpackProgressTag);
        PauseUnlessStopped(UpdateTuning().unpackNoticePauseMs);
        if (platform::StopRaised(m_stop) || !platform::IsSafeRelativePath(m_archives[i]) || !ApplyArchive(fullPath))
            break;
        platform::DeleteFile(fullPath);
        result = 1;
        AdvanceVersionFile(fullPath);
    }
    m_archives.clear();
    return result;
}

void CMyUnrar::PauseUnlessStopped(std::uint32_t ms) const {
    platform::WaitUnlessStopped(ms, m_stop, [](std::uint32_t slice) {
        platform::Sleep(slice);
        return 0;
    });
}

// A stopped extraction is not tried again through the staging folder.
bool CMyUnrar::ApplyArchive(const std::string& fullPath) {
    UInt64 size = 0;
    if (SevenZipGetUnpackSize(fullPath.c_str(), &size) != kSevenZipOk) return false;
    int direct = SevenZipExtract(m_gameDir.c_str(), fullPath.c_str(), nullptr, m_stop);
    if (direct == kSevenZipOk) return true;
    if (direct == kSevenZipStopped) return false;
    // Emptied first: whatever an earlier run left there would be moved into the game folder with it.
    std::string staging = platform::JoinPath(m_gameDir, "AutoPatch/update/my/PATCHDATE");
    return platform::EmptyDirectory(staging) &&
           SevenZipExtract(staging.c_str(), fullPath.c_str(), nullptr, m_stop) == kSevenZipOk &&
           MoveTree(staging, m_gameDir);
}

void CMyUnrar::AdvanceVersionFile(const std::string& fullPath) {
    std::string file = platform::JoinPath(m_gameDir, "version.dat");
    int version = VersionFromArchivePath(fullPath);
    if (version < kMinVersion || version > kMaxVersion || version == ReadVersion(file)) return;
    if (WriteVersionAtomically(file, version)) platform::OutputDebugString("Write version.dat");
}

bool CMyUnrar::MoveTree(const std::string& source, const std::string& target) {
    platform::CreateDirectory(target);
    std::vector<platform::DirEntry> entries;
    platform::ListDirectory(source, &entries);
    for (const platform::DirEntry& entry : entries) {
        std::string src = platform::JoinPath(source, entry.name);
        std::string dst = platform::JoinPath(target, entry.name);
        // A link standing where the tree has a folder would carry the files out of the game folder.
        if (entry.isDirectory && !platform::HasNoLinkBelow(target, entry.name)) return false;
        if (entry.isDirectory ? !MoveTree(src, dst) : !MoveFileAside(src, dst)) return false;
    }
    return true;
}
