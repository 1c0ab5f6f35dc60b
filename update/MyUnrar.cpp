#include "update/MyUnrar.h"

#include <fstream>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/FolderWriter.h"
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

constexpr std::string_view kVersionFile = "version.dat";

// A new file in the game folder held, which takes the version file's place once whole: a failure
// never leaves it half written, and nothing is written through a link. Writable by all the umask
// allows, as a file the game's own tools make: an installation a group shares stays the group's.
bool WriteVersionAtomically(const std::string& gameDir, int version) {
    const std::string text = std::to_string(version);
    platform::FolderWriter writer;
    platform::NewFile file;
    return writer.Open(gameDir) && writer.Create(writer.Reach(""), file, 0666) &&
           file.WriteAt(text.data(), text.size(), 0) && writer.Place(file, kVersionFile) && writer.PlacedFoldersStand();
}

constexpr std::string_view kStagingFolder = "AutoPatch/update/my/PATCHDATE";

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
    // Reached below the game folder never through a link, and held from then on: the folder emptied,
    // unpacked into and moved from is that one. Emptied first: whatever an earlier run left there
    // would be moved into the game folder with it.
    platform::FolderWriter game;
    const platform::FolderRef staging = game.Open(m_gameDir) ? game.ReachEmpty(kStagingFolder) : nullptr;
    return staging && SevenZipExtractInto(staging, fullPath.c_str(), nullptr, m_stop) == kSevenZipOk &&
           MoveTree(*staging, game);
}

void CMyUnrar::AdvanceVersionFile(const std::string& fullPath) {
    int version = VersionFromArchivePath(fullPath);
    if (version < kMinVersion || version > kMaxVersion ||
        version == ReadVersion(platform::JoinPath(m_gameDir, std::string(kVersionFile))))
        return;
    if (WriteVersionAtomically(m_gameDir, version)) platform::OutputDebugString("Write version.dat");
}

bool CMyUnrar::MoveTree(const platform::HeldFolder& source, platform::FolderWriter& game) {
    return game.MoveTreeInto(source, game.Reach(""), [](std::string_view) { return false; });
}
