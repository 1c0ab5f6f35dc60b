#pragma once
// The one writer of files put into a folder tree that others may change while it works (the game
// folder, a profile's folder). It holds the tree's root by a descriptor and reaches every folder
// below it by descriptor, never through a link; a folder reached is held, and the files written into
// it are made and named in that very folder, whatever its path names meanwhile. A new file has no
// name until it is whole (an unnamed file where the file system makes one); it then takes its name
// in one step, replacing the old file atomically, so a reader sees the old file or the new one.
//
// Where the file system makes no unnamed files, a new file is written under a temporary name
// (kTempFilePrefix, the maker's process id, '.', a number), carries the sticky bit, which no file
// this writer places keeps (where the file system keeps the bit: FAT's kinds refuse it, and there
// no temporary is swept), and is locked by its writer (an open-file-description lock, where the file
// system takes locks) from right after it is made until it is placed or removed. The first such file
// in a folder sweeps the folder once: a temporary is removed only when it is marked so and its lock
// can be taken, that is when its writer is gone, whatever process now carries that id. Folders where
// unnamed files are made are never read whole.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/Path.h"

namespace platform {

// A folder held open by its descriptor, with its path below the writer's root ("" for the root).
class HeldFolder {
public:
    HeldFolder(int fd, std::string relative) : m_fd(fd), m_relative(std::move(relative)) {}
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int fd() const { return m_fd; }
    const std::string& relative() const { return m_relative; }
    // A path that names this very folder (through /proc) for as long as it is held, whatever its own
    // path names meanwhile: for code that takes a path.
    std::string HeldPath() const;
    // What stands at name in this folder now.
    enum class Standing { kNothing, kLink, kOther };
    Standing WhatStands(std::string_view name) const;
    // Sets the folder's permission bits and, when mtime is given, its modification time.
    bool SetModeAndTime(unsigned mode, const std::time_t* mtime) const;

private:
    int m_fd;
    std::string m_relative;
};
using FolderRef = std::shared_ptr<const HeldFolder>;

// A new file in a held folder that takes its name there once whole; dropped (and gone) otherwise.
class NewFile {
public:
    NewFile() = default;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    ~NewFile() { Drop(); }

    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of data at offset; on failure LastWriteFoundDiskFull tells a full disk.
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // Writes everything read from the open descriptor in from its offset on, at this file's start.
    bool CopyFrom(int in);
    // Sets the permission bits (of 06777) and, when mtime is given, the modification time.
    bool SetModeAndTime(unsigned mode, const std::time_t* mtime);
    // Opens out on the same file, for another thread's writes; false when that fails.
    bool ShareWith(WritableFile& out) const;

    // What may stand at the name: a file, replaced atomically; also an empty folder, which gives way;
    // or nothing.
    enum class Existing { kReplaceFile, kReplaceFileOrEmptyFolder, kKeep };
    // Gives the file name in its folder, as existing allows; nameTaken tells that something stood at
    // the name when last looked at (then it is replaced straight away, without a first try at a free
    // name). The file is closed either way and, on failure, gone.
    bool Place(std::string_view name, Existing existing = Existing::kReplaceFile, bool nameTaken = false);
    // Closes and removes the file, unless it was placed.
    void Drop();

private:
    friend class FolderWriter;
    bool Create(FolderRef folder);
    bool IsNamed() const { return !m_tempName.empty(); }
    bool LinkUnnamed(const char* name);
    void LinkUnderOwnName();
    bool Unmark();
    bool Rename(const std::string& name, Existing existing);

    FolderRef m_folder;
    int m_fd = -1;
    std::string m_tempName;  // empty for an unnamed file
    bool m_marked = false;   // made named with the mark kept, so carrying it until placed
    unsigned m_mode = 0;     // its permission bits once placed, where m_marked
};

class FolderWriter {
public:
    FolderWriter() = default;
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;

    // Holds the folder root (the links of root's own path are followed: the caller names it); false
    // when it is not a folder.
    bool Open(std::string_view root);
    bool IsOpen() const { return m_root != nullptr; }

    // The folder at relative (IsSafeRelativePath, "" for the root) below the root, made where
    // missing, reached never through a link; null when a link or anything but a folder stands on
    // the way. The folder last reached is kept and given again for the same path, so that the
    // items of one folder share its descriptor.
    FolderRef Reach(std::string_view relative);
    // The same folder emptied (a link in it is removed, never followed); a link or a file standing at
    // its own name gives way to a new folder, one on the way to it does not.
    FolderRef ReachEmpty(std::string_view relative);

    // A new file in folder (one this writer reached); false when none can be made.
    bool Create(const FolderRef& folder, NewFile& file);

    // Moves the file name of from into to (both reached by this writer or another), replacing an
    // existing file or link there in one step (a folder standing there is set aside under
    // name + ".del", and removed when empty); across file systems the bytes are copied. False when
    // it cannot be moved.
    bool MoveFileInto(const HeldFolder& from, std::string_view name, const FolderRef& to);

    // Moves the tree below from into to (reached by this writer): each file as MoveFileInto does,
    // into the same place below to, whose folders are made where missing and reached never through a
    // link, each held while its files move. Files whose name leave holds stay where they are; the
    // folders of from that end empty are removed. False at the first file that cannot be moved, or
    // where a link or a file stands at a folder of the tree (nothing goes through it).
    using NamePredicate = std::function<bool(std::string_view name)>;
    bool MoveTreeInto(const HeldFolder& from, const FolderRef& to, const NamePredicate& leave);

private:
    void SweepOnce(const HeldFolder& folder);
    bool CopyFileInto(const HeldFolder& from, const std::string& name, const FolderRef& to);

    std::mutex m_mutex;  // the writer serves several threads
    FolderRef m_root;
    FolderRef m_current;
    std::set<std::string> m_swept;  // folders already cleared of what ended writers left
};

// For tests of the road taken where the file system makes no unnamed files: every new file of this
// process is named from now on (refuse) or unnamed where possible (!refuse).
void RefuseUnnamedFilesForTesting(bool refuse);
// For tests of the road taken where the kernel lets only root link a file by its descriptor: from now
// on this process links its unnamed files through /proc.
void ForgoLinkingByDescriptorForTesting();

}  // namespace platform
