#pragma once
// Unpacks downloaded patch archives into the game folder, in order, and advances version.dat after
// each one. When an archive cannot be unpacked in place, it is unpacked into a staging folder and
// moved over, moving files that are in the way aside. The first archive that cannot be applied
// ends the run: later patches would build on a missing one. A raised stop flag ends the run within a
// block of data; every file is then old or whole new, and the archive being unpacked stays for the
// next run with version.dat not advanced past it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FolderWriter.h"
#include "platform/Message.h"

// WM_USER+301 (tag 888), sent before each archive: wParam points to this record.
struct UnpackProgressRecord {
    std::int32_t percent = 0;  // share of the archives before this one
    std::string path;          // full path of the archive about to be unpacked
    std::int32_t id = 0;
};
inline constexpr platform::UINT kUnpackProgressMsg = platform::WM_USER + 301;
inline constexpr platform::LPARAM kUnpackProgressTag = 888;

class CMyUnrar {
public:
    // stop: the caller's stop flag, may be null.
    explicit CMyUnrar(const platform::StopFlag* stop = nullptr) : m_stop(stop) {}
    virtual ~CMyUnrar() = default;

    int Init(const std::string& gameDir, platform::HWND notifyWnd, int id);
    // relativePath: below the game folder.
    int AddArchive(const std::string& relativePath);
    // 1 when the last listed archive was applied, else 0 (also when stopped).
    int Run();
    // Moves the tree under source into the folder game holds (its MoveTreeInto, holding each folder
    // by descriptor); false at the first file that cannot be moved, at a link in the game folder where
    // the tree has a folder (nothing is moved through it, even when it is put there meanwhile), or
    // when a folder moved into no longer stands at its path.
    static bool MoveTree(const platform::HeldFolder& source, platform::FolderWriter& game);

private:
    // Sleeps ms of the layer's clock, or less once the stop flag is raised.
    void PauseUnlessStopped(std::uint32_t ms) const;
    bool ApplyArchive(const std::string& fullPath);
    void AdvanceVersionFile(const std::string& fullPath);

    std::vector<std::string> m_archives;
    std::string m_gameDir;
    platform::HWND m_notifyWnd = 0;
    std::int32_t m_id = 0;
    const platform::StopFlag* m_stop;
};
