/*
 * Carries out the path and file layer with POSIX calls: each public function first puts its
 * argument in native form through NativePath or ForwardSlashes, then calls stat, open, rename and
 * the like on it. The name checks split a path exactly as ForwardSlashes will, so they judge the
 * same names the file system later sees. Copies and whole-file replacements fill a NewFile made by
 * a FolderWriter on the target's folder, set its mode, place it under the final name and then
 * check PlacedFoldersStand; the first failing step ends the chain.
 */
#include "platform/Path.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Descriptor.h"
#include "platform/FolderWriter.h"
#include "platform/Volume.h"

namespace platform {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// '\\' -> '/' wherever it is a character by itself (not the second byte of a GBK character).
std::string ForwardSlashes(std::string_view path) {
    std::string out(path);
    // ForEachAsciiChar visits only the bytes that are characters by themselves, so a 0x5C that is
    // the second byte of a GBK character stays as it is.
    ForEachAsciiChar(out, [&out](std::size_t i) {
        if (out[i] == '\\') out[i] = '/';
    });
    return out;
}

// The names between the separators of a path, as the file system will see them after ForwardSlashes;
// empty names are kept so that callers can refuse them.
std::vector<std::string> SplitNames(std::string_view path) {
    std::string forward = ForwardSlashes(path);
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = forward.find('/', start);
        // When no slash is left, slash is npos and slash - start wraps, so substr takes the rest.
        // "a//b" gives "a", "", "b", and a trailing separator gives a last empty name.
        names.push_back(forward.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return names;
}

// True for GBK text whose last byte starts a character that is cut off: a separator written after
// it would be taken for the character's second byte.
bool EndsInLoneLeadByte(std::string_view text) {
    // Text that is valid UTF-8 is read as UTF-8, where no two-byte cut applies.
    if (IsValidUtf8(text)) return false;
    std::size_t i = 0;
    while (i < text.size()) i += IsGbkLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    // The walk steps two bytes over each lead byte, so it overshoots the size only when the last
    // lead byte lacks its second byte. For "x" and then one lead byte, i goes 0, 1, 3, and 3 > 2.
    return i > text.size();
}

// A name the file system takes as one name: not empty, not "." or "..", no '/', no ':', no control
// characters. A '\\' left in it by ForwardSlashes is part of a GBK character.
bool IsOneName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so GBK and UTF-8 names are allowed.
        if (u < 0x20 || u == 0x7F || c == '/' || c == ':') return false;
    }
    return true;
}

std::string Native(std::string_view path) { return NativePath(path); }

bool Stat(std::string_view path, struct stat* st) { return ::stat(Native(path).c_str(), st) == 0; }

// The folder a native path's last name is in.
std::string FolderOf(const std::string& path) {
    // "name" gives ".", "/name" gives "/", "/a/b" gives "/a".
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes src's bytes and permissions to a new file in dst's folder, which takes dst's name then.
bool CopyReplacing(const std::string& src, const std::string& dst, bool noReplace) {
    // The type check and the copy both use this one descriptor, so they see the same file. Only a
    // regular file is copied.
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    FolderWriter writer;
    NewFile out;
    // The whole st_mode of the source is passed on, not only its permission bits.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && writer.Open(FolderOf(dst)) &&
              writer.Create(writer.Reach(""), out) && out.CopyFrom(in) && out.SetModeAndTime(st.st_mode, nullptr);
    ::close(in);
    // With noReplace an existing dst is kept and not replaced.
    const auto existing = noReplace ? NewFile::Existing::kKeep : NewFile::Existing::kReplaceFile;
    return ok && writer.Place(out, FileNamePart(dst), existing) && writer.PlacedFoldersStand();
}

}  // namespace

std::string NativePath(std::string_view path) {
    // Only "X:" with a known mount is mapped; any other path gets the slash change alone, so a
    // drive without a mount stays "C:/...".
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        std::optional<std::string> mount = DriveMount(path[0]);
        if (mount) {
            std::string rest = ForwardSlashes(path.substr(2));
            std::string base = *mount;
            while (base.size() > 1 && base.back() == '/') base.pop_back();
            if (rest.empty()) return base;
            if (rest.front() != '/') rest.insert(rest.begin(), '/');
            return base == "/" ? rest : base + rest;
        }
    }
    return ForwardSlashes(path);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    // Only the folder goes through drive mapping; the name gets the slash change alone.
    std::string base = NativePath(folder);
    std::string tail = ForwardSlashes(name);
    if (base.empty()) return tail;
    while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
    if (base.back() != '/') base += '/';
    return base + tail;
}

std::string ParentPath(std::string_view path) {
    // Only slashes are changed here, with no drive mapping: "dir\\file" gives "dir" and "C:\\a"
    // gives "C:".
    std::string native = ForwardSlashes(path);
    std::size_t slash = native.rfind('/');
    if (slash == std::string::npos) return std::string();
    return native.substr(0, slash);
}

bool PathIsRelative(std::string_view path) {
    const std::string native = Native(path);
    return native.empty() || native.front() != '/';
}

std::string GetFinalPathName(std::string_view path) {
    char resolved[PATH_MAX];
    // realpath fails for a missing path or one longer than PATH_MAX, and both give an empty
    // result.
    if (::realpath(Native(path).c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

std::string FileNamePart(std::string_view path) {
    std::string native = ForwardSlashes(path);
    std::size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

bool IsPlainFileName(std::string_view name) {
    std::vector<std::string> names = SplitNames(name);
    // A name holding a separator splits into several names, which the size test refuses. The
    // lead-byte test reads the text as given.
    return names.size() == 1 && IsOneName(names.front()) && !EndsInLoneLeadByte(name);
}

bool IsSafeRelativePath(std::string_view path) {
    for (const std::string& name : SplitNames(path)) {
        // An empty path or one starting with a separator yields an empty name, which is refused
        // here.
        if (!IsOneName(name)) return false;
    }
    return !EndsInLoneLeadByte(path);
}

bool PathExists(std::string_view path) { return ::access(Native(path).c_str(), F_OK) == 0; }

bool IsDirectory(std::string_view path) {
    struct stat st;
    return Stat(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path) {
    struct stat st;
    return Stat(path, &st) && S_ISREG(st.st_mode);
}

std::int64_t FileSize(std::string_view path) {
    struct stat st;
    if (!Stat(path, &st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// The mode 0777 is reduced by the process umask.
bool CreateDirectory(std::string_view path) { return ::mkdir(Native(path).c_str(), 0777) == 0; }

bool RemoveDirectory(std::string_view path) { return ::rmdir(Native(path).c_str()) == 0; }

bool DeleteFile(std::string_view path) {
    std::string native = Native(path);
    struct stat st;
    // lstat checks the entry itself, so a link to a folder is unlinked as a link and its folder is
    // left alone.
    if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(native.c_str()) == 0;
}

bool CopyFile(std::string_view src, std::string_view dst, bool failIfExists) {
    std::string to = Native(dst);
    // A folder at dst is refused before the source is even opened.
    if (IsDirectory(to)) return false;
    return CopyReplacing(Native(src), to, failIfExists);
}

bool MoveFile(std::string_view src, std::string_view dst) { return MoveFileEx(src, dst, 0); }

bool MoveFileEx(std::string_view src, std::string_view dst, unsigned flags) {
    std::string from = Native(src);
    if (dst.empty()) {
        // Deletion "at the next restart": nothing here keeps an open file from being deleted.
        if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) == 0) return false;
        return DeleteFile(from);
    }
    std::string to = Native(dst);
    bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    if (replace && IsDirectory(to)) return false;
    // RENAME_NOREPLACE checks and renames in one step, so a dst made in between is never
    // overwritten.
    int rc = replace ? ::rename(from.c_str(), to.c_str())
                     : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc == 0) return true;
    // Only a move across file systems (EXDEV) falls back to copying. If the unlink then fails, the
    // copy remains and the result is false.
    if (errno != EXDEV || (flags & MOVEFILE_COPY_ALLOWED) == 0) return false;
    return CopyReplacing(from, to, !replace) && ::unlink(from.c_str()) == 0;
}

bool WritableFile::OpenDuplicate(int fd) {
    Close();
    // F_DUPFD_CLOEXEC gives a new close-on-exec descriptor. Close first releases what was open
    // before.
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return m_fd >= 0;
}

bool WritableFile::Share(std::shared_ptr<const int> shared) {
    Close();
    // m_fd borrows the shared value, so Close only drops this owner's reference.
    m_fd = shared ? *shared : -1;
    m_shared = std::move(shared);
    return m_fd >= 0;
}

bool WritableFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    return descriptor::WriteAllAt(m_fd, data, size, offset);
}

bool WritableFile::Close() {
    if (m_fd < 0) return false;
    const int fd = std::exchange(m_fd, -1);
    if (m_shared) {
        m_shared.reset();
        return true;
    }
    return ::close(fd) == 0;  // never retried: the descriptor is gone either way
}

bool FlushFileBuffers(std::FILE* file) {
    if (!file || std::fflush(file) != 0) return false;
    int fd = ::fileno(file);
    // fflush hands the stdio buffer to the system first. fdatasync is retried only when a signal
    // interrupts it.
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

// This reads errno, so it must run right after the failed call.
bool LastWriteFoundDiskFull() { return errno == ENOSPC || errno == EDQUOT; }

FileRead ReadFileBytes(std::string_view path, std::string* bytes) {
    int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    // Only ENOENT and ENOTDIR count as Missing; a refused permission is Failed. bytes is cleared
    // only after the open succeeds, so on failure to open it keeps its earlier contents.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    bytes->clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            // A read error leaves the bytes read so far in *bytes.
            return FileRead::Failed;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return FileRead::Ok;
}

bool ReplaceFileContents(std::string_view path, std::string_view bytes) {
    std::string target = Native(path);
    char resolved[PATH_MAX];
    // Resolving links makes the linked file the one replaced. A missing file keeps the path as
    // given, and is then made new.
    if (::realpath(target.c_str(), resolved) != nullptr) target = resolved;
    mode_t mode = 0644;
    struct stat st;
    // Only the permission bits (07777) of an existing file are kept.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    FolderWriter writer;
    NewFile file;
    return writer.Open(FolderOf(target)) && writer.Create(writer.Reach(""), file) &&
           file.WriteAt(bytes.data(), bytes.size(), 0) && file.SetModeAndTime(mode, nullptr) &&
           writer.Place(file, FileNamePart(target)) && writer.PlacedFoldersStand();
}

bool ListDirectory(std::string_view folder, std::vector<DirEntry>* entries) {
    DIR* dir = ::opendir(Native(folder).c_str());
    if (dir == nullptr) return false;
    entries->clear();
    std::string base = Native(folder);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        // For a link or an unknown type, stat decides, so a link to a folder counts as a folder
        // and a broken link does not.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) isDir = IsDirectory(JoinPath(base, name));
        entries->push_back({std::move(name), isDir});
    }
    ::closedir(dir);
    return true;
}

bool GetDiskFreeSpaceEx(std::string_view path, std::uint64_t* freeBytes) {
    const std::string native = Native(path);
    struct statvfs vfs;
    // statvfs must succeed even when FixedFreeBytes then supplies the answer.
    if (::statvfs(native.c_str(), &vfs) != 0) return false;
    if (std::optional<std::uint64_t> fixed = FixedFreeBytes(native)) {
        *freeBytes = *fixed;
        return true;
    }
    *freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

std::string GetCurrentDirectory() {
    char buffer[PATH_MAX];
    // A failing getcwd, such as one for a path too long or a removed folder, gives an empty
    // string.
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

bool SetCurrentDirectory(std::string_view path) { return ::chdir(Native(path).c_str()) == 0; }

}  // namespace platform
