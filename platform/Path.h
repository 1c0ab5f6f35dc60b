#pragma once
// Paths and files.
//
// The program writes paths the Windows way ('\\' between names, "C:\\..." drive roots, doubled
// separators). NativePath turns such a text into this system's form: '\\' becomes '/' (the second
// bytes of two-byte GBK characters, which may be 0x5C, are left alone; ForEachAsciiChar in
// CodePage.h tells GBK and UTF-8 texts apart) and a leading drive "C:" is replaced by the drive's
// mount (Volume.h). The file functions below take either form. Letter case
// is kept everywhere: the file system is case-sensitive. Narrow paths are passed to the file system
// as the bytes they hold.
//
// Names that come from outside (a URL, a check list, an archive item, a skin document) must pass
// IsPlainFileName or IsSafeRelativePath before they are joined to a folder.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// '\\' -> '/' and a drive letter mapped to its mount; nothing else changes.
std::string NativePath(std::string_view path);

// folder + '/' + name, both made native, with exactly one separator between them
// (an empty folder gives the name alone).
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder part: the native path up to its last '/', or empty when it has none.
std::string ParentPath(std::string_view path);
// The name after the last separator ('/' or '\\').
std::string FileNamePart(std::string_view path);

// A single name: not empty, not "." or "..", no separator ('/', or '\\' as NativePath reads it),
// no ':' (drive letters, alternate streams), no NUL or other control character, and not ending in
// the first byte of a cut-off GBK character (which would swallow a separator written after it).
bool IsPlainFileName(std::string_view name);

// A relative path that stays inside its folder: one or more names separated by '/' or '\\', each
// a plain name as above (so no "..", no ".", no empty name, no absolute path, no drive letter).
// The names checked are those that the file system sees after NativePath.
bool IsSafeRelativePath(std::string_view path);

// PathIsRelative: false only for a path from the root ("/...", or a drive letter, after NativePath).
bool PathIsRelative(std::string_view path);
// GetFinalPathNameByHandle: the absolute path of an existing file or folder with every link
// resolved; empty when it does not exist or cannot be examined.
std::string GetFinalPathName(std::string_view path);

// Tests. A path that cannot be examined gives false.
bool PathExists(std::string_view path);       // a file, folder or anything else exists there
bool IsDirectory(std::string_view path);      // a folder (a link to a folder counts)
bool IsRegularFile(std::string_view path);    // a regular file (a link to one counts)
// The size of a regular file in bytes, or -1 when it is not one or cannot be examined.
std::int64_t FileSize(std::string_view path);

// CreateDirectory: one level; false when it exists already or cannot be created.
bool CreateDirectory(std::string_view path);
// RemoveDirectory: only an empty folder.
bool RemoveDirectory(std::string_view path);
// DeleteFile: a file (or link); false for a folder or a missing file.
bool DeleteFile(std::string_view path);

// CopyFile: the file's bytes and permissions to dst. With failIfExists an existing dst is an error;
// otherwise it is replaced atomically. Written by a FolderWriter holding dst's folder.
bool CopyFile(std::string_view src, std::string_view dst, bool failIfExists);

// MoveFileEx flags, with their Windows values.
inline constexpr unsigned MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr unsigned MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr unsigned MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;

// MoveFile: renames src to dst; fails when dst exists.
bool MoveFile(std::string_view src, std::string_view dst);
// MoveFileEx: with MOVEFILE_REPLACE_EXISTING an existing file dst is replaced atomically; with
// MOVEFILE_COPY_ALLOWED a move across file systems copies and then deletes src (files only).
// MOVEFILE_DELAY_UNTIL_REBOOT with an empty dst deletes src at once: on this system a file in use
// can be deleted, so nothing needs to wait for a restart.
bool MoveFileEx(std::string_view src, std::string_view dst, unsigned flags);

// The temporary names of a FolderWriter where the file system makes no unnamed files.
inline constexpr std::string_view kTempFilePrefix = ".vorn-tmp.";

// A file open for writing by its descriptor. Writes go to the system directly, with no buffer of
// their own: callers write whole blocks.
class WritableFile {
public:
    WritableFile() = default;
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;
    ~WritableFile() { Close(); }

    // The file open on fd, by a descriptor of its own.
    bool OpenDuplicate(int fd);
    // The file open on the descriptor shared, which closes when its last owner lets it go.
    bool Share(std::shared_ptr<const int> shared);
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of data at offset; on failure LastWriteFoundDiskFull tells a full disk.
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // False when nothing was open or the system reports a failure.
    bool Close();

private:
    int m_fd = -1;
    std::shared_ptr<const int> m_shared;  // owns m_fd where it is shared
};



// FlushFileBuffers: what was written to the open file reaches the disk (its data, and the length
// where it grew) before this returns; false when the system reports a failure.
bool FlushFileBuffers(std::FILE* file);

// True when the calling thread's latest failed write or flush found no room left on the disk (or the
// user's quota spent), as ERROR_DISK_FULL says on Windows. Read it before any other call can fail.
bool LastWriteFoundDiskFull();

// The whole contents of a file.
enum class FileRead { Ok, Missing, Failed };
FileRead ReadFileBytes(std::string_view path, std::string* bytes);

// Replaces the file's contents atomically: the bytes go to a new file in the same folder (written
// by a FolderWriter holding it), which then takes the file's place, so a reader sees the old or the
// new contents, never a part.
// A link is followed (the file it names is replaced); an existing file keeps its permissions, a new
// one gets 0644. On failure the old file stays whole and the temporary file is removed.
bool ReplaceFileContents(std::string_view path, std::string_view bytes);

// One entry of a folder (FindFirstFile/FindNextFile), "." and ".." left out.
struct DirEntry {
    std::string name;
    bool isDirectory = false;
};
// The entries of a folder in the order the file system gives them; false when it cannot be read.
bool ListDirectory(std::string_view folder, std::vector<DirEntry>* entries);

// GetDiskFreeSpaceEx: the bytes free to this user on the file system that holds path.
bool GetDiskFreeSpaceEx(std::string_view path, std::uint64_t* freeBytes);

// GetCurrentDirectory / SetCurrentDirectory (native form).
std::string GetCurrentDirectory();
bool SetCurrentDirectory(std::string_view path);

}  // namespace platform
