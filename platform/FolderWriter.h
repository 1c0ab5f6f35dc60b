#pragma once
// The one writer of files put into a folder tree that others may change while it works (the game
// folder, a profile's folder). It holds the tree's root by a descriptor and reaches every folder
// below it by descriptor, never through a link; a folder reached is held, and the files written into
// it are made in that very folder. A file takes its name there only while that folder still stands
// at its path below the root (and the root at its own path): a folder moved or renamed meanwhile
// gets no more names, and the writer tells whether every folder it placed into still stands, so that
// a road reports success only when its files are where the game looks. A new file has no name until
// it is whole (an unnamed file where the file system makes one and the process can link it); it then
// takes its name in one step, replacing the old file atomically, so a reader sees the old file or
// the new one.
//
// Where the file system makes no unnamed files (or they cannot be linked: neither by descriptor nor
// through /proc), a new file is written under a temporary name (kTempFilePrefix, the maker's process
// id, '.', a number), carries the sticky bit, which no file this writer places keeps (where the file
// system keeps the bit: FAT's kinds refuse it, and there no temporary is swept), and is locked by its
// writer (an open-file-description lock, where the file system takes locks) from right after it is
// made until it is placed or removed. An unnamed file that replaces another takes such a name of its
// own on the way, marked too (made so where its maker knows it replaces one), named after a key of its
// writer's in place of the process id (a random number above every process id, new in every process)
// and shown live by the writer's lock on that key's byte of the folder, taken once a held folder; where
// the folder takes no lock, it is named and locked as above. A sweep of a folder removes a temporary
// only when it is marked so and neither its own lock nor its key's is held, that is when its writer is
// gone, whatever process now carries that id. A folder is swept once a process, as a file takes such a
// name there: at the first where the folder is small, in a large one once the files named there have
// cost more than its reading. Until then the folder is listed in the root (kSweepListName) while its
// writer lives, so that the next writer sweeps what a killed one left, and a few files into a large
// folder do not read it whole. A file is renamed into its place before it loses the mark, so a writer
// ended in between leaves a whole file (Linux ignores the bit on a file); only one whose own name looks
// like a temporary's loses it first, so that no sweep takes a placed file. Small writes where unnamed
// files take free names never read a folder whole.
//
// Whether a folder still stands is told by reaching it again from the root at each placement (one
// look, never through a link), whatever was removed, made anew or moved on its way meanwhile; the
// root's own path is looked at once a road ends.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Path.h"

namespace platform {

class HeldFolder;
using FolderRef = std::shared_ptr<const HeldFolder>;

// Hashes a path as a std::string or a string_view alike, for maps looked up by either.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// What tells one file or folder from another on the system.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// A folder held open by its descriptor, with the path it stands at: a root's own path, or a path below
// the folder it was reached from.
class HeldFolder {
public:
    // A root, opened by path (or "" for a folder tied to no path, which stands nowhere).
    HeldFolder(int fd, std::string path);
    // A folder reached at relative below base.
    HeldFolder(int fd, FolderRef base, std::string relative);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int fd() const { return m_fd; }
    // Once swept (by any hold of this process), a held folder asks no more.
    bool Swept() const { return m_swept.load(std::memory_order_relaxed); }
    void NoteSwept() const { m_swept.store(true, std::memory_order_relaxed); }
    // The path below base; a root's own path.
    const std::string& relative() const { return m_relative; }
    const FileId& id() const { return m_id; }
    // When the folder was made, where the file system keeps that (else 0): with the id, it tells a new
    // folder from a removed one whose inode it was given.
    const std::timespec& born() const { return m_born; }
    // The bytes its entries took when it was reached (what the file system tells of a folder's size).
    std::uint64_t size() const { return m_size; }
    // The path the folder stands at when nothing moved it: for messages and reports, not for writing.
    std::string PathName() const;
    // True while this very folder is what its path reaches now (below base never through a link),
    // and so is every folder it was reached from, up to the root at its own path.
    bool StandsAtItsPath() const;
    // The same short of the root's own path: what a placement checks (the root's path is checked
    // once a road ends).
    bool StandsBelowItsRoot() const;
    // What stands at name in this folder now.
    enum class Standing { kNothing, kLink, kOther };
    Standing WhatStands(std::string_view name) const;
    // Sets the folder's permission bits and, when mtime is given, its modification time.
    bool SetModeAndTime(unsigned mode, const std::time_t* mtime) const;
    // Removes the empty folder name in this folder; false when it is not there, not empty or a link.
    bool RemoveEmptyFolder(std::string_view name) const;
    // Holds a lock on key's byte of this folder while it is held (a writer's temporaries named after
    // key are live while it does); false where the file system takes no lock on a folder.
    bool HoldKey(std::uint64_t key) const;

private:
    int m_fd;
    FolderRef m_base;  // null for a root
    std::string m_relative;
    FileId m_id;
    std::timespec m_born{};
    std::uint64_t m_size = 0;
    mutable std::atomic<bool> m_swept{false};
    mutable std::atomic<std::uint64_t> m_heldKey{0};
};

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
    // Opens out on the same file, for another thread's writes (on its descriptor, or on a copy of it
    // where closing reports write errors); false when that fails.
    bool ShareWith(WritableFile& out) const;

    // What may stand at the name: a file, replaced atomically; also an empty folder, which gives way;
    // or nothing.
    enum class Existing { kReplaceFile, kReplaceFileOrEmptyFolder, kKeep };
    // Closes and removes the file, unless it was placed.
    void Drop();

private:
    friend class FolderWriter;
    bool Create(FolderRef folder, unsigned mode, bool replaces);
    bool CreateNamed(FolderRef folder, unsigned mode);
    // readyForTempName runs right before an unnamed file takes a temporary name on its way (to replace
    // a file, or as it could not be linked at all).
    bool Place(std::string_view name, Existing existing, bool nameTaken, const std::function<void()>& readyForTempName);
    bool IsNamed() const { return !m_tempName.empty(); }
    bool LinkUnnamed(const char* name);
    void LinkUnderOwnName();
    bool BecomeNamed();
    bool Unmark();
    bool KnowMode();
    bool RenameAndUnmark(const std::string& name, Existing existing);
    bool Rename(const std::string& name, Existing existing);

    FolderRef m_folder;
    int m_fd = -1;
    std::shared_ptr<const int> m_shared;  // owns m_fd where it is shared (closed when the last owner goes)
    std::string m_tempName;  // empty for an unnamed file
    bool m_marked = false;   // made named with the mark kept, so carrying it until placed
    unsigned m_mode = 0;     // its permission bits once placed, where m_marked or m_modeSet
    bool m_modeSet = false;  // known: SetModeAndTime gave them, or they were looked at
};

class FolderWriter {
public:
    FolderWriter();
    ~FolderWriter();
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;

    // Holds the folder root (the links of root's own path are followed: the caller names it); false
    // when it is not a folder.
    bool Open(std::string_view root);
    // Holds folder, one another writer reached, as the root: the folders below it stand at their
    // paths only while it stands at its own.
    bool Open(FolderRef folder);
    bool IsOpen() const { return m_root != nullptr; }

    // The folder at relative (IsSafeRelativePath, "" for the root) below the root, made where
    // missing, reached never through a link; null when a link or anything but a folder stands on
    // the way. The kRecentFolders folders last reached are kept and given again for the same path,
    // so that the items of one folder share its descriptor, also where they come between those of
    // the folders below it.
    static constexpr std::size_t kRecentFolders = 16;
    FolderRef Reach(std::string_view relative);
    // The same folder emptied (a link in it is removed, never followed); a link or a file standing at
    // its own name gives way to a new folder, one on the way to it does not.
    FolderRef ReachEmpty(std::string_view relative);

    // A new file in folder (one this writer reached) with the permission bits mode less the umask;
    // false when none can be made. replaces tells that a file stands at the name it will take.
    bool Create(const FolderRef& folder, NewFile& file, unsigned mode = 0644, bool replaces = false);
    // Gives file (made by this writer) name in its folder, as existing allows, when that folder still
    // stands at its path below the root; nameTaken tells that something stood at the name when last looked at (then
    // it is replaced straight away, without a first try at a free name). The file is closed either
    // way and, on failure, gone.
    bool Place(NewFile& file, std::string_view name, NewFile::Existing existing = NewFile::Existing::kReplaceFile,
               bool nameTaken = false);
    // True when every folder this writer placed a file into still stands at its path: a road that
    // placed files reports success only then.
    bool PlacedFoldersStand();

    // Moves the file name of from into to (to reached by this writer), when to still stands at its
    // path below the root, replacing an existing file or link there in one step (a folder standing there is set aside
    // under name + ".del", and removed when empty); across file systems the bytes are copied. False
    // when it cannot be moved.
    bool MoveFileInto(const HeldFolder& from, std::string_view name, const FolderRef& to);

    // Moves the tree below from into to (reached by this writer): each file as MoveFileInto does,
    // into the same place below to, whose folders are made where missing and reached never through a
    // link, each held while its files move. Files whose name leave holds stay where they are; the
    // folders of from that end empty are removed. False at the first file that cannot be moved, where
    // a link or a file stands at a folder of the tree (nothing goes through it), or when a folder
    // moved into no longer stands at its path at the end.
    using NamePredicate = std::function<bool(std::string_view name)>;
    bool MoveTreeInto(const HeldFolder& from, const FolderRef& to, const NamePredicate& leave);

private:
    void ForgetFoldersBelow(const std::string& relative);
    bool MoveTreeBelow(const HeldFolder& from, const FolderRef& to, const NamePredicate& leave);
    void BeforeTemporary(const HeldFolder& folder, bool named);
    void SweepListedFolders();
    bool ListForSweep(const HeldFolder& folder);
    bool RemoveSweepListUnlessHeld(int list);
    void ReleaseSweepList();
    bool CopyFileInto(const HeldFolder& from, const std::string& name, const FolderRef& to);
    FolderRef ChildOf(const FolderRef& folder, int fd, const std::string& name);
    void NotePlacedInto(const FolderRef& folder);

    std::mutex m_mutex;  // the writer serves several threads
    FolderRef m_root;
    std::vector<FolderRef> m_recent;  // the folders below the root reached last, the latest first
    // A folder placed into, as it was: its id and, where the file system gives one, its file handle.
    struct PlacedFolder {
        FileId id;
        std::string handle;
    };
    std::unordered_map<std::string, PlacedFolder, NameHash, std::equal_to<>> m_placedInto;  // below the root ("": itself)
    FolderRef m_lastPlacedInto;  // the folder placed into last, held
    bool m_placedIntoMovedFolder = false;                     // a path placed into reached two folders
    std::mutex m_listMutex;          // guards the sweep list's state below
    int m_listFd = -1;               // the root's sweep list, held while this writer has folders on it
    bool m_listLookedAt = false;     // a list left by an ended writer was looked for
    std::set<std::string> m_listed;  // the folders this writer put on the list
};

// For tests of the road taken where the file system makes no unnamed files: every new file of this
// process is named from now on (refuse) or unnamed where possible (!refuse).
void RefuseUnnamedFilesForTesting(bool refuse);
// For tests of the road taken where the kernel lets only root link a file by its descriptor: from now
// on this process links its unnamed files through /proc (and, where /proc is not there, makes named
// files instead).
void ForgoLinkingByDescriptorForTesting();

}  // namespace platform
