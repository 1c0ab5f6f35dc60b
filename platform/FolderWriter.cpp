#include "platform/FolderWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <map>
#include <utility>
#include <vector>

#include "platform/Descriptor.h"

namespace platform {
namespace {

std::atomic<bool> g_refuseUnnamed{false};
// Linking a file by its descriptor takes a capability most users lack (on kernels before 6.10); once
// refused, the way through /proc is taken straight away. Where /proc is not there either (a sandbox
// without it), new files are made named.
std::atomic<bool> g_linkByDescriptorRefused{false};
std::atomic<bool> g_linkThroughProcRefused{false};

// Marks a named temporary as one of this writer's: no file it places keeps the bit.
constexpr mode_t kTempMark = S_ISVTX;

struct FolderEntry {
    std::string name;
    bool isFolder;
};

struct UniqueFd {
    explicit UniqueFd(int value) : fd(value) {}
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int release() { return std::exchange(fd, -1); }
    int fd;
};

// The next folder below parent, never through a link; made when missing (when make). -1 on failure.
int OpenChildFolder(int parent, const char* name, bool make = true) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, kFlags);
    if (fd >= 0 || errno != ENOENT || !make) return fd;
    if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name, kFlags);
}

// relative below root in one call where the kernel resolves beneath a folder without links; opened
// for a look only (O_PATH) where pathOnly.
int OpenBeneath(int root, const std::string& relative, bool pathOnly = false) {
    struct open_how how{};
    how.flags = (pathOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

// The same name by name, making the folders that are missing (when make): each name opened without
// following a link.
int WalkBeneath(int root, const std::string& relative, bool make) {
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    while (current.fd >= 0 && start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string name = relative.substr(start, slash - start);
        UniqueFd next(OpenChildFolder(current.fd, name.c_str(), make));
        std::swap(current.fd, next.fd);
        start = slash + 1;
    }
    return current.release();
}

// What openat2 answers for a path that has a link, leaves the folder or meets a file on its way, or
// is missing: the walk name by name would find the same. Anything else (ENOSYS on kernels before
// 5.6, a sandbox's refusal) leaves the walk to decide.
bool Openat2Decided(int error) { return error == ELOOP || error == EXDEV || error == ENOTDIR || error == ENOENT; }

// The folder at relative below root now, never through a link, made where missing when make (else
// held for a look only).
int ReachBeneath(int root, const std::string& relative, bool make) {
    int fd = OpenBeneath(root, relative, !make);
    if (fd >= 0 || (Openat2Decided(errno) && !(make && errno == ENOENT))) return fd;
    return WalkBeneath(root, relative, make);
}

// The folder at relative below root now, opened to be read and never through a link; -1 when none.
int OpenBeneathForReading(int root, const std::string& relative) {
    int fd = OpenBeneath(root, relative);
    if (fd >= 0 || Openat2Decided(errno)) return fd;
    return WalkBeneath(root, relative, false);
}

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileId IdOfOpen(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? IdOf(st) : FileId{};
}

// True when relative below root reaches, now, the folder of id. A single name is looked at without
// following a link at it, in one call; a longer path is reached never through a link.
bool ReachesNow(int root, const std::string& relative, const FileId& id) {
    if (relative.find('/') == std::string::npos) {
        struct stat st;
        return ::fstatat(root, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(st) == id;
    }
    UniqueFd found(ReachBeneath(root, relative, false));
    return found.fd >= 0 && IdOfOpen(found.fd) == id;
}

// The file handle of name in folder (flags as name_to_handle_at takes them): it carries the inode's
// generation, which tells a folder from one made anew after it was removed even where the file system
// gave the new one the same inode. Empty where the file system gives no handles.
std::string HandleAt(int folder, const char* name, int flags) {
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(folder, name, handle, &mount, flags) != 0) return {};
    return std::string(reinterpret_cast<const char*>(buffer), sizeof(file_handle) + handle->handle_bytes);
}

// The same as ReachesNow, the handle too where one was had: for a folder no longer held, whose inode
// may have gone to another.
bool ReachesNow(int root, const std::string& relative, const FileId& id, const std::string& handle) {
    if (handle.empty()) return ReachesNow(root, relative, id);
    if (relative.find('/') == std::string::npos)
        return ReachesNow(root, relative, id) && HandleAt(root, relative.c_str(), 0) == handle;
    UniqueFd found(ReachBeneath(root, relative, false));
    return found.fd >= 0 && IdOfOpen(found.fd) == id && HandleAt(found.fd, "", AT_EMPTY_PATH) == handle;
}

// Temporaries are named kTempFilePrefix, their writer's number, '.', a number of the writer's own. The
// writer's number is its process id where the temporary is locked itself; a writer of files that
// replace others (unnamed until then) names them after a key of its own instead, 'k' and the key (a
// form that sweeps of earlier launchers, which look at file locks only, do not take for a
// temporary), new in every process, and holds a lock on the key's byte of their folder: one lock a
// folder, where a lock on each file costs more than the rest of its placement.
constexpr char kKeyMark = 'k';
constexpr std::uint64_t kFirstKey = std::uint64_t{1} << 40;

// The writer's number of a temporary's name (a key at or above kFirstKey); false for a name no
// temporary carries.
bool TempOwner(std::string_view name, std::uint64_t* owner) {
    if (!name.starts_with(kTempFilePrefix)) return false;
    name.remove_prefix(kTempFilePrefix.size());
    const bool keyed = name.starts_with(kKeyMark);
    if (keyed) name.remove_prefix(1);
    const char* end = name.data() + name.size();
    std::uint64_t number = 0;
    auto [dot, ownerError] = std::from_chars(name.data(), end, *owner);
    if (ownerError != std::errc() || dot == end || *dot != '.') return false;
    auto [last, numberError] = std::from_chars(dot + 1, end, number);
    return numberError == std::errc() && last == end && keyed == (*owner >= kFirstKey);
}

bool IsTempName(std::string_view name) {
    std::uint64_t owner = 0;
    return TempOwner(name, &owner);
}

// A lock on length bytes from start (0: to the end) held by this open file description, not by the
// process: it stays while the descriptor is open and goes with its writer, whatever id a later
// process carries.
bool LockFile(int fd, short type, std::uint64_t start = 0, std::uint64_t length = 0) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when some writer holds key's byte of folder, looked at through an open file description of
// its own, so that this process's holds count too; also when it cannot be looked at.
bool KeyHeld(int folder, std::uint64_t key) {
    UniqueFd look(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(key);
    lock.l_len = 1;
    return look.fd < 0 || ::fcntl(look.fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when fd is what stands at name in folder now.
bool StandsAtName(int folder, const char* name, int fd) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(opened, named);
}

// Removes name (of owner) from folder when it is a temporary marked as ours whose writer is gone; true
// when it did.
bool RemoveIfStale(int folder, const char* name, std::uint64_t owner) {
    UniqueFd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || (opened.st_mode & kTempMark) == 0)
        return false;
    if (!LockFile(file.fd, F_RDLCK)) return false;                  // its writer holds it
    if (owner >= kFirstKey && KeyHeld(folder, owner)) return false;  // its writer holds its key
    return StandsAtName(folder, name, file.fd) && ::unlinkat(folder, name, 0) == 0;
}

// What names this process's temporaries: its id and its key, taken once a process (a forked child
// takes its own).
struct OwnNumbers {
    std::atomic<std::uint64_t> pid{0};
    std::atomic<std::uint64_t> key{0};
};

OwnNumbers& Own() {
    static OwnNumbers numbers;
    static std::once_flag forks;
    std::call_once(forks, [] {
        ::pthread_atfork(nullptr, nullptr, [] {
            numbers.pid.store(0);
            numbers.key.store(0);
        });
    });
    return numbers;
}

std::uint64_t OwnPid() {
    std::atomic<std::uint64_t>& pid = Own().pid;
    std::uint64_t own = pid.load(std::memory_order_relaxed);
    if (own == 0) pid.store(own = static_cast<std::uint64_t>(::getpid()), std::memory_order_relaxed);
    return own;
}

std::uint64_t OwnKey() {
    std::atomic<std::uint64_t>& key = Own().key;
    std::uint64_t own = key.load();
    if (own != 0) return own;
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ OwnPid();
    const std::uint64_t drawn = kFirstKey + random % kFirstKey;
    return key.compare_exchange_strong(own, drawn) ? drawn : own;
}

// A name for a temporary in a folder: unique within its writer (owner, a process id or key).
std::string NextTempName(std::uint64_t owner) {
    static std::atomic<std::uint64_t> next{0};
    const std::string key = owner >= kFirstKey ? std::string(1, kKeyMark) : std::string();
    return std::string(kTempFilePrefix) + key + std::to_string(owner) + '.' + std::to_string(next++);
}

// A new temporary file in folder of a unique name, marked and locked; its descriptor, or -1.
// *mode gives the permission bits wanted (less the umask) and receives those it got, without the
// mark; *marked whether the file system kept the mark (one that keeps no such bit, as FAT's kinds,
// refuses it later too).
int OpenNamedTemp(int folder, std::string* name, unsigned* mode, bool* marked) {
    const mode_t wanted = static_cast<mode_t>(*mode & 0777) | kTempMark;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = NextTempName(OwnPid());
        UniqueFd fd(::openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, wanted));
        if (fd.fd < 0 && errno == EEXIST) continue;
        if (fd.fd < 0) return -1;
        // A sweep may have taken it between its making and the lock (it holds the lock, or has
        // removed the file): then it is made again. Where the file system refuses locks the file
        // goes unlocked: no sweep takes it there, as a sweep must take its lock first.
        if (!LockFile(fd.fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES)) continue;
        struct stat opened, named;
        if (::fstat(fd.fd, &opened) == 0 && ::fstatat(folder, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(opened, named)) {
            *mode = opened.st_mode & 06777 & ~kTempMark;
            *marked = (opened.st_mode & kTempMark) != 0;
            return fd.release();
        }
    }
    name->clear();
    return -1;
}

// Read and written: where it cannot be linked after all, its bytes are read back into a named file.
int OpenUnnamed(int folder, unsigned mode) {
    if (g_refuseUnnamed.load() || (g_linkByDescriptorRefused.load() && g_linkThroughProcRefused.load())) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, static_cast<mode_t>(mode));
}

// The file systems that make no unnamed files say so with one of these.
bool RefusesUnnamed(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A link through /proc fails with ENOENT both where the target folder has gone and where /proc is not
// there: only the latter refuses every later link.
void NoteWhetherProcIsThere() {
    if (::access("/proc/self/fd", F_OK) != 0 && errno == ENOENT) g_linkThroughProcRefused.store(true);
}

// A folder as this process's sweeps know it: also by its birth time where the file system keeps one,
// so that a new folder given the inode of a removed one is swept too.
struct SweptFolder {
    FileId id;
    std::int64_t bornSeconds = 0;
    std::int64_t bornNanoseconds = 0;
    auto operator<=>(const SweptFolder&) const = default;
};

// Reading a folder whole costs less than placing a file for each kBytesAPlacementPays bytes of its
// entries; one of kReadAtOnce bytes or less costs less than one placement.
constexpr std::uint64_t kReadAtOnce = 4096;
constexpr std::uint64_t kBytesAPlacementPays = 512;

// Whether folder is to be swept as a file takes a temporary name in it: once a process, so that
// a small write costs the same in a large folder as in a small one, and only once the files named so in
// it (in any of its holds) have cost more than its reading: at the first where the folder is small, never
// for a few small files into a large one (whose writer lists it for the next, see FolderWriter), unless
// now: a folder no list serves is swept at once, once a process all the same.
enum class Sweep { kNotYet, kNow, kDone };
Sweep NextSweep(const HeldFolder& folder, bool now) {
    if (folder.id() == FileId{}) return Sweep::kNow;
    constexpr std::uint64_t kSwept = ~std::uint64_t{0};
    const SweptFolder key{folder.id(), folder.born().tv_sec, folder.born().tv_nsec};
    static std::mutex* const mutex = new std::mutex;  // never freed: writers may run past static destruction
    static auto* const named = new std::map<SweptFolder, std::uint64_t>;  // files named so far, or kSwept
    std::lock_guard lock(*mutex);
    std::uint64_t& count = (*named)[key];
    if (count == kSwept) return Sweep::kDone;
    if (!now && folder.size() > kReadAtOnce + ++count * kBytesAPlacementPays) return Sweep::kNotYet;
    count = kSwept;
    return Sweep::kNow;
}

// Calls take(name, type) for each name in an open folder but "." and "..", read from its start through
// the folder's own descriptor; false when it cannot be read.
template <typename Take>
bool ForEachName(int folder, Take take) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return false;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t size = ::getdents64(folder, buffer, sizeof buffer);
        if (size <= 0) return size == 0;
        for (ssize_t at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") take(entry->d_name, entry->d_type);
        }
    }
}

// Removes what writers that are gone left in folder (named temporaries marked as ours).
void SweepFolder(int folder) {
    ForEachName(folder, [folder](const char* name, unsigned char) {
        std::uint64_t owner = 0;
        if (TempOwner(name, &owner)) RemoveIfStale(folder, name, owner);
    });
}

// The root's list of the folders writers named temporaries in without sweeping them first: a line each,
// the writer's key, ' ', the folder's path below the root (kListedRoot for the root). It carries the mark
// a temporary does and has no other name, so that no game file of that name is taken for one.
constexpr char kSweepListName[] = ".vorn-tmp.folders";
constexpr std::string_view kListedRoot = ".";
constexpr std::size_t kSweepListLimit = 1 << 20;

bool IsSweepList(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kTempMark) != 0 && st.st_nlink == 1;
}

// What fd reads from its start, up to limit bytes: only what it holds is kept (a list is a few lines).
std::string ReadUpTo(int fd, std::size_t limit) {
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, limit - text.size()), static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The root's list, made where missing, held for reading; -1 where it is no list of ours, cannot be held
// so, or went between its opening and the hold (a caller tries a few times). One this call made and
// cannot use goes again.
int OpenSweepList(int root) {
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd list(::openat(root, kSweepListName, kFlags | O_CREAT | O_EXCL, 0600 | kTempMark));
    const bool made = list.fd >= 0;
    if (!made && errno == EEXIST) list.fd = ::openat(root, kSweepListName, kFlags);
    if (list.fd < 0) return -1;
    if (!IsSweepList(list.fd) || !LockFile(list.fd, F_RDLCK)) {
        if (made) ::unlinkat(root, kSweepListName, 0);
        return -1;
    }
    return StandsAtName(root, kSweepListName, list.fd) ? list.release() : -1;
}

// The folders a list names, each once, but those a writer of key listed.
std::set<std::string> ListedFolders(int list, std::uint64_t key) {
    const std::string lines = ReadUpTo(list, kSweepListLimit);
    const std::string own = std::to_string(key) + ' ';
    std::set<std::string> folders;
    for (std::size_t start = 0, end; start < lines.size(); start = end + 1) {
        end = std::min(lines.find('\n', start), lines.size());
        const std::string_view line(lines.data() + start, end - start);
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos && !line.starts_with(own)) folders.emplace(line.substr(space + 1));
    }
    return folders;
}

// Sweeps each folder below root (kListedRoot: root itself), reached never through a link.
void SweepFolders(int root, const std::set<std::string>& folders) {
    for (const std::string& relative : folders) {
        if (relative == kListedRoot) {
            SweepFolder(root);
        } else if (IsSafeRelativePath(relative)) {
            UniqueFd folder(OpenBeneathForReading(root, relative));
            if (folder.fd >= 0) SweepFolder(folder.fd);
        }
    }
}

struct Mtime {
    explicit Mtime(std::time_t mtime) : times{{0, UTIME_OMIT}, {mtime, 0}} {}
    struct timespec times[2];
};

// The names in an open folder, each told a folder or not (a link is not one).
bool ListFolder(int folder, std::vector<FolderEntry>* entries) {
    return ForEachName(folder, [folder, entries](const char* name, unsigned char type) {
        bool isFolder = type == DT_DIR;
        struct stat st;
        if (type == DT_UNKNOWN) isFolder = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries->push_back({name, isFolder});
    });
}

// Removes everything in an open folder, never through a link.
bool EmptyFolder(int folder) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, &entries)) return false;
    for (const FolderEntry& entry : entries) {
        const char* name = entry.name.c_str();
        if (entry.isFolder) {
            UniqueFd child(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd < 0 || !EmptyFolder(child.fd) || ::unlinkat(folder, name, AT_REMOVEDIR) != 0) return false;
        } else if (::unlinkat(folder, name, 0) != 0) {
            return false;
        }
    }
    return true;
}

// The identity and size of an open folder and, where the file system keeps it, its birth time.
// Where statx is refused (a sandbox's filter), they come from fstat, with no birth time.
void Identify(int fd, FileId* id, std::timespec* born, std::uint64_t* size) {
    struct statx st{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0) {
        struct stat old;
        if (::fstat(fd, &old) != 0) return;
        *id = IdOf(old);
        *size = static_cast<std::uint64_t>(old.st_size);
        return;
    }
    *id = FileId{::makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
    *size = st.stx_size;
    if (st.stx_mask & STATX_BTIME) *born = std::timespec{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
}

}  // namespace

HeldFolder::HeldFolder(int fd, std::string path) : m_fd(fd), m_relative(std::move(path)) { Identify(fd, &m_id, &m_born, &m_size); }

HeldFolder::HeldFolder(int fd, FolderRef base, std::string relative)
    : m_fd(fd), m_base(std::move(base)), m_relative(std::move(relative)) {
    Identify(fd, &m_id, &m_born, &m_size);
}

HeldFolder::~HeldFolder() { ::close(m_fd); }

std::string HeldFolder::PathName() const { return m_base ? JoinPath(m_base->PathName(), m_relative) : m_relative; }

// A root's path is followed as it was when the root was opened, links and all.
bool HeldFolder::StandsAtItsPath() const {
    if (m_base) return m_base->StandsAtItsPath() && ReachesNow(m_base->fd(), m_relative, m_id);
    struct stat st;
    return !m_relative.empty() && ::stat(m_relative.c_str(), &st) == 0 && IdOf(st) == m_id;
}

bool HeldFolder::StandsBelowItsRoot() const {
    return !m_base || (m_base->StandsBelowItsRoot() && ReachesNow(m_base->fd(), m_relative, m_id));
}

HeldFolder::Standing HeldFolder::WhatStands(std::string_view name) const {
    struct stat st;
    if (::fstatat(m_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Standing::kNothing;
    return S_ISLNK(st.st_mode) ? Standing::kLink : Standing::kOther;
}

bool HeldFolder::SetModeAndTime(unsigned mode, const std::time_t* mtime) const {
    if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0) return false;
    return !mtime || ::futimens(m_fd, Mtime(*mtime).times) == 0;
}

bool HeldFolder::HoldKey(std::uint64_t key) const {
    if (m_heldKey.load() == key) return true;
    if (!LockFile(m_fd, F_RDLCK, key, 1)) return false;
    m_heldKey.store(key);
    return true;
}

bool HeldFolder::RemoveEmptyFolder(std::string_view name) const {
    return ::unlinkat(m_fd, std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_fd(std::exchange(other.m_fd, -1)), m_shared(std::move(other.m_shared)),
      m_tempName(std::move(other.m_tempName)),
      m_marked(std::exchange(other.m_marked, false)), m_mode(other.m_mode),
      m_modeSet(std::exchange(other.m_modeSet, false)) {
    other.m_tempName.clear();
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        Drop();
        m_folder = std::move(other.m_folder);
        m_fd = std::exchange(other.m_fd, -1);
        m_shared = std::move(other.m_shared);
        m_tempName = std::exchange(other.m_tempName, {});
        m_marked = std::exchange(other.m_marked, false);
        m_mode = other.m_mode;
        m_modeSet = std::exchange(other.m_modeSet, false);
    }
    return *this;
}

// A file that will replace another is made with the mark it carries under its temporary name. An
// unnamed file's descriptor is shared with the writers of its bytes rather than copied: it is on a
// local file system (no other makes unnamed files), whose close reports nothing a write did not.
bool NewFile::Create(FolderRef folder, unsigned mode, bool replaces) {
    Drop();
    m_fd = OpenUnnamed(folder->fd(), replaces ? mode | kTempMark : mode);
    if (m_fd >= 0) {
        m_shared = std::shared_ptr<const int>(new int(m_fd), [](const int* fd) {
            ::close(*fd);
            delete fd;
        });
        m_marked = replaces;
        m_folder = std::move(folder);
        return true;
    }
    return RefusesUnnamed(errno) && CreateNamed(std::move(folder), mode);
}

bool NewFile::CreateNamed(FolderRef folder, unsigned mode) {
    Drop();
    bool marked = false;
    m_mode = mode;
    m_fd = OpenNamedTemp(folder->fd(), &m_tempName, &m_mode, &marked);
    if (m_fd < 0) return false;
    m_modeSet = true;
    m_marked = marked;
    m_folder = std::move(folder);
    return true;
}

bool NewFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    return descriptor::WriteAllAt(m_fd, data, size, offset);
}

bool NewFile::CopyFrom(int in) {
    char buffer[65536];
    std::uint64_t offset = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAt(buffer, static_cast<std::size_t>(n), offset)) return false;
        offset += static_cast<std::uint64_t>(n);
    }
}

// A named temporary keeps its mark until Place; where the file system keeps no sticky bit (FAT and
// exFAT refuse it) it goes on unmarked, which no sweep takes.
bool NewFile::SetModeAndTime(unsigned mode, const std::time_t* mtime) {
    const mode_t kept = static_cast<mode_t>(mode) & 06777;
    if (m_marked && ::fchmod(m_fd, kept | kTempMark) != 0) m_marked = false;
    if (!m_marked && ::fchmod(m_fd, kept) != 0) return false;
    m_mode = kept;
    m_modeSet = true;
    return !mtime || ::futimens(m_fd, Mtime(*mtime).times) == 0;
}

bool NewFile::ShareWith(WritableFile& out) const {
    return IsOpen() && (m_shared ? out.Share(m_shared) : out.OpenDuplicate(m_fd));
}

// An unnamed file takes a name by a link to it: by its descriptor where the process may, else
// through its entry in /proc.
bool NewFile::LinkUnnamed(const char* name) {
    if (!g_linkByDescriptorRefused.load(std::memory_order_relaxed)) {
        if (::linkat(m_fd, "", m_folder->fd(), name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        g_linkByDescriptorRefused.store(true, std::memory_order_relaxed);
    }
    if (g_linkThroughProcRefused.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
        return false;
    }
    if (::linkat(AT_FDCWD, ProcFdPath(m_fd).c_str(), m_folder->fd(), name, AT_SYMLINK_FOLLOW) == 0) return true;
    const int error = errno;
    if (error == ENOENT) NoteWhetherProcIsThere();
    errno = error;
    return false;
}

// An unnamed file is linked at the target's name where nothing stands there, else under a name of
// its own first and renamed from there; a named one is renamed, without its mark. An unnamed file
// that can be linked no way becomes a named one. readyForTempName runs once, right before an unnamed
// file takes a temporary name, so that a launcher ended after it leaves what the next writer finds.
bool NewFile::Place(std::string_view target, Existing existing, bool nameTaken,
                    const std::function<void()>& readyForTempName) {
    if (!IsOpen()) return false;
    const std::string name(target);
    bool placed = false;
    if (!IsNamed()) {
        const bool replace = existing != Existing::kKeep;
        // A name that looks like a temporary's is never given while the mark is on.
        if (!(replace && nameTaken) && (!IsTempName(name) || Unmark()) && (placed = LinkUnnamed(name.c_str())))
            Unmark();
        bool readied = false;
        if (!placed && replace && (nameTaken || errno == EEXIST)) {
            readyForTempName();
            readied = true;
            LinkUnderOwnName();
        }
        if (!placed && !IsNamed() && g_linkThroughProcRefused.load()) {
            if (!readied) readyForTempName();
            BecomeNamed();
        }
    }
    if (!placed && IsNamed()) placed = RenameAndUnmark(name, existing);
    Drop();
    return placed;
}

// Renamed before the mark goes: a launcher ended in between leaves a whole file at its place (with a
// sticky bit, which a file ignores), never an unmarked temporary that no sweep would take. A name that
// looks like a temporary's loses the mark first, as a sweep would take it for one: ended in between,
// the launcher leaves the old file and an unmarked temporary.
bool NewFile::RenameAndUnmark(const std::string& name, Existing existing) {
    if (IsTempName(name) && !Unmark()) return false;
    if (!Rename(name, existing)) return false;
    m_tempName.clear();
    Unmark();
    return true;
}

// Marked (where it was not made so) before it takes a name of its own, and shown live by its writer's
// key held on the folder (or, where the folder takes no lock, by a lock of its own), so that a
// launcher ended before the rename leaves what a sweep takes, and a live one's is never taken.
void NewFile::LinkUnderOwnName() {
    if (!KnowMode()) return;
    if (!m_marked) m_marked = ::fchmod(m_fd, static_cast<mode_t>(m_mode) | kTempMark) == 0;
    const std::uint64_t key = OwnKey();
    const bool keyHeld = m_folder->HoldKey(key);
    if (!keyHeld) LockFile(m_fd, F_WRLCK);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NextTempName(keyHeld ? key : OwnPid());
        if (LinkUnnamed(name.c_str())) {
            m_tempName = std::move(name);
            return;
        }
        if (errno != EEXIST) return;
    }
}

// The bytes, permission bits and time of an unnamed file go to a named temporary beside it, which
// stands in for it from then on.
bool NewFile::BecomeNamed() {
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) return false;
    const std::time_t mtime = st.st_mtime;
    NewFile named;
    if (!named.CreateNamed(m_folder, st.st_mode & 0777) || !named.CopyFrom(m_fd) ||
        !named.SetModeAndTime(st.st_mode & 06777, &mtime))
        return false;
    *this = std::move(named);
    return true;
}

// Only a file that took a temporary name, or was made to replace one, carries the mark.
bool NewFile::Unmark() {
    if (m_marked && KnowMode() && ::fchmod(m_fd, static_cast<mode_t>(m_mode)) == 0) m_marked = false;
    return !m_marked;
}

// The permission bits it is to have once placed: those set, or those it was made with.
bool NewFile::KnowMode() {
    struct stat st;
    if (m_modeSet) return true;
    if (::fstat(m_fd, &st) != 0) return false;
    m_mode = st.st_mode & 06777 & ~kTempMark;
    m_modeSet = true;
    return true;
}

// An empty folder standing at the target gives way.
bool NewFile::Rename(const std::string& name, Existing existing) {
    const int folder = m_folder->fd();
    if (existing == Existing::kKeep)
        return ::renameat2(folder, m_tempName.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0;
    if (::renameat(folder, m_tempName.c_str(), folder, name.c_str()) == 0) return true;
    if (existing != Existing::kReplaceFileOrEmptyFolder || (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST))
        return false;
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 &&
           ::renameat(folder, m_tempName.c_str(), folder, name.c_str()) == 0;
}

void NewFile::Drop() {
    if (!m_tempName.empty()) ::unlinkat(m_folder->fd(), m_tempName.c_str(), 0);
    m_tempName.clear();
    if (m_shared) m_shared.reset();
    else if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_marked = false;
    m_modeSet = false;
    m_folder.reset();
}

FolderWriter::FolderWriter() = default;

FolderWriter::~FolderWriter() { ReleaseSweepList(); }

bool FolderWriter::Open(std::string_view root) {
    const std::string native = NativePath(root);
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    return Open(std::make_shared<const HeldFolder>(fd, native));
}

bool FolderWriter::Open(FolderRef folder) {
    if (!folder) return false;
    ReleaseSweepList();
    std::lock_guard lock(m_mutex);
    m_root = std::move(folder);
    m_recent.clear();
    m_placedInto.clear();
    m_lastPlacedInto.reset();
    m_placedIntoMovedFolder = false;
    return true;
}

FolderRef FolderWriter::Reach(std::string_view relative) {
    std::lock_guard lock(m_mutex);
    if (!m_root) return nullptr;
    if (relative.empty()) return m_root;
    if (!IsSafeRelativePath(relative)) return nullptr;
    const std::string native = NativePath(relative);
    const auto held = std::find_if(m_recent.begin(), m_recent.end(),
                                   [&native](const FolderRef& folder) { return folder->relative() == native; });
    if (held != m_recent.end()) {
        std::rotate(m_recent.begin(), held, held + 1);
        return m_recent.front();
    }
    const int fd = ReachBeneath(m_root->fd(), native, true);
    if (fd < 0) return nullptr;
    if (m_recent.size() == kRecentFolders) m_recent.pop_back();
    m_recent.insert(m_recent.begin(), std::make_shared<const HeldFolder>(fd, m_root, native));
    return m_recent.front();
}

FolderRef FolderWriter::ReachEmpty(std::string_view relative) {
    if (relative.empty() || !IsSafeRelativePath(relative)) return nullptr;
    const std::string native = NativePath(relative);
    const std::size_t slash = native.rfind('/');
    const FolderRef parent = Reach(slash == std::string::npos ? std::string() : native.substr(0, slash));
    if (!parent) return nullptr;
    ::unlinkat(parent->fd(), native.c_str() + slash + 1, 0);  // a folder stays; anything else goes
    FolderRef folder = Reach(native);
    if (!folder || !EmptyFolder(folder->fd())) return nullptr;
    ForgetFoldersBelow(native);
    return folder;
}

// Folders removed below relative are reached anew, not given from those held.
void FolderWriter::ForgetFoldersBelow(const std::string& relative) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_recent, [&relative](const FolderRef& folder) {
        return folder->relative().size() > relative.size() && folder->relative().starts_with(relative) &&
               folder->relative()[relative.size()] == '/';
    });
}

bool FolderWriter::Create(const FolderRef& folder, NewFile& file, unsigned mode, bool replaces) {
    if (!folder || !file.Create(folder, mode, replaces)) return false;
    if (file.IsNamed()) BeforeTemporary(*folder, true);
    return true;
}

// An unnamed file that takes a temporary name on its way makes the folder ready for it first.
bool FolderWriter::Place(NewFile& file, std::string_view name, NewFile::Existing existing, bool nameTaken) {
    const FolderRef folder = file.m_folder;
    if (!folder || !folder->StandsBelowItsRoot()) {
        file.Drop();
        return false;
    }
    const bool placed = file.Place(name, existing, nameTaken, [this, &folder] { BeforeTemporary(*folder, false); });
    if (placed) NotePlacedInto(folder);
    return placed;
}

// Before a file takes a temporary name in folder: what ended writers left there goes where the
// folder's sweep is due; else the folder is listed in the root until this writer ends, so that what a
// launcher killed meanwhile leaves there is swept by the next writer. A named file has its name
// already, and a folder no list can be written for is swept now.
void FolderWriter::BeforeTemporary(const HeldFolder& folder, bool named) {
    if (folder.Swept()) return;
    SweepListedFolders();
    Sweep sweep = NextSweep(folder, named);
    if (sweep == Sweep::kNotYet && !ListForSweep(folder)) sweep = NextSweep(folder, true);
    if (sweep == Sweep::kNotYet) return;
    folder.NoteSwept();
    if (sweep == Sweep::kNow) SweepFolder(folder.fd());
}

// A list left by writers that ended before they could remove it names folders that may hold their
// temporaries: once a writer, each is swept (what live writers named there stays), and the list goes
// unless a live writer holds it.
void FolderWriter::SweepListedFolders() {
    std::lock_guard lock(m_listMutex);
    if (std::exchange(m_listLookedAt, true)) return;
    UniqueFd list(::openat(m_root->fd(), kSweepListName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (list.fd >= 0 && IsSweepList(list.fd) && !RemoveSweepListUnlessHeld(list.fd))
        SweepFolders(m_root->fd(), ListedFolders(list.fd, 0));
}

// Appended to under a read lock each writer holds while it lives; one that cannot be held so (a list
// being removed, a file system without locks) or is no list of ours is not written to.
bool FolderWriter::ListForSweep(const HeldFolder& folder) {
    std::lock_guard lock(m_listMutex);
    const std::string entry = &folder == m_root.get() ? std::string(kListedRoot) : folder.relative();
    if (m_listed.contains(entry)) return true;
    for (int attempt = 0; m_listFd < 0 && attempt < 8; ++attempt) m_listFd = OpenSweepList(m_root->fd());
    const std::string line = std::to_string(OwnKey()) + ' ' + entry + '\n';
    if (m_listFd < 0 || ::write(m_listFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    m_listed.insert(entry);
    return true;
}

// The list goes once no writer holds it (none can add to it then), after the folders listed by writers
// that ended before they could take their lines with it are swept; false where it stays.
bool FolderWriter::RemoveSweepListUnlessHeld(int list) {
    if (!LockFile(list, F_WRLCK) || !StandsAtName(m_root->fd(), kSweepListName, list)) return false;
    SweepFolders(m_root->fd(), ListedFolders(list, OwnKey()));
    return ::unlinkat(m_root->fd(), kSweepListName, 0) == 0;
}

// At a writer's end its temporaries are placed or gone.
void FolderWriter::ReleaseSweepList() {
    std::lock_guard lock(m_listMutex);
    if (m_listFd >= 0) {
        RemoveSweepListUnlessHeld(m_listFd);
        ::close(m_listFd);
    }
    m_listFd = -1;
    m_listed.clear();
    m_listLookedAt = false;
}

// The folder noted last is known without a look into the map: items come folder by folder. A folder
// held stands for itself; one let go and reached again may be another with the same inode, which its
// handle tells.
void FolderWriter::NotePlacedInto(const FolderRef& folder) {
    std::lock_guard lock(m_mutex);
    if (folder == m_lastPlacedInto) return;
    const bool isRoot = folder == m_root;  // held while the writer lives: its inode goes to no other
    const std::string_view relative = isRoot ? std::string_view() : folder->relative();
    const std::string handle = isRoot ? std::string() : HandleAt(folder->fd(), "", AT_EMPTY_PATH);
    const auto placed = m_placedInto.find(relative);
    if (placed == m_placedInto.end())
        m_placedInto.emplace(relative, PlacedFolder{folder->id(), handle});
    else if (placed->second.id != folder->id() || placed->second.handle != handle)
        m_placedIntoMovedFolder = true;
    m_lastPlacedInto = folder;
}

// The root at its own path, then every folder placed into below it.
bool FolderWriter::PlacedFoldersStand() {
    std::lock_guard lock(m_mutex);
    if (m_placedIntoMovedFolder) return false;
    if (m_placedInto.empty()) return true;
    if (!m_root->StandsAtItsPath()) return false;
    for (const auto& [relative, placed] : m_placedInto)
        if (!relative.empty() && !ReachesNow(m_root->fd(), relative, placed.id, placed.handle)) return false;
    return true;
}

bool FolderWriter::MoveFileInto(const HeldFolder& from, std::string_view name, const FolderRef& to) {
    if (!to->StandsBelowItsRoot()) return false;
    const std::string n(name);
    if (::renameat(from.fd(), n.c_str(), to->fd(), n.c_str()) == 0) {
        NotePlacedInto(to);
        return true;
    }
    if (errno == EXDEV) return CopyFileInto(from, n, to);
    if (errno != EISDIR) return false;
    // A folder stands there, which a file does not replace in one step: it is set aside.
    const std::string aside = n + ".del";
    if (::renameat(to->fd(), n.c_str(), to->fd(), aside.c_str()) != 0) return false;
    if (::renameat(from.fd(), n.c_str(), to->fd(), n.c_str()) == 0) {
        ::unlinkat(to->fd(), aside.c_str(), AT_REMOVEDIR);
        NotePlacedInto(to);
        return true;
    }
    ::renameat(to->fd(), aside.c_str(), to->fd(), n.c_str());
    return false;
}

// Across file systems: the bytes go to a new file in to, which takes the name once whole.
bool FolderWriter::CopyFileInto(const HeldFolder& from, const std::string& name, const FolderRef& to) {
    UniqueFd in(::openat(from.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    NewFile copy;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || !Create(to, copy)) return false;
    if (!copy.CopyFrom(in.fd) || !copy.SetModeAndTime(st.st_mode & 0777, nullptr) || !Place(copy, name)) return false;
    return ::unlinkat(from.fd(), name.c_str(), 0) == 0;
}

bool FolderWriter::MoveTreeInto(const HeldFolder& from, const FolderRef& to, const NamePredicate& leave) {
    return MoveTreeBelow(from, to, leave) && PlacedFoldersStand();
}

bool FolderWriter::MoveTreeBelow(const HeldFolder& from, const FolderRef& to, const NamePredicate& leave) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(from.fd(), &entries)) return false;
    for (const FolderEntry& entry : entries) {
        if (!entry.isFolder) {
            if (!leave(entry.name) && !MoveFileInto(from, entry.name, to)) return false;
            continue;
        }
        const int source = ::openat(from.fd(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0) return false;
        const HeldFolder sourceFolder(source, std::string());
        const int target = OpenChildFolder(to->fd(), entry.name.c_str());
        if (target < 0 || !MoveTreeBelow(sourceFolder, ChildOf(to, target, entry.name), leave)) return false;
        ::unlinkat(from.fd(), entry.name.c_str(), AT_REMOVEDIR);
    }
    return true;
}

// A folder opened at name in folder (this writer's root or one below it), held with its path below
// the root.
FolderRef FolderWriter::ChildOf(const FolderRef& folder, int fd, const std::string& name) {
    const bool isRoot = folder == m_root;
    return std::make_shared<const HeldFolder>(fd, m_root, isRoot ? name : folder->relative() + '/' + name);
}

void RefuseUnnamedFilesForTesting(bool refuse) { g_refuseUnnamed.store(refuse); }

void ForgoLinkingByDescriptorForTesting() { g_linkByDescriptorRefused.store(true); }

}  // namespace platform
