// Files on POSIX: reads, atomic whole writes, names and error texts.
#include "backend/Files.h"
#include "backend/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Linux-only calls are marked where they are made, each with its fallback
// for other POSIX systems.
#ifdef __linux__
#include <sys/random.h>
#include <sys/xattr.h>
#endif

namespace sys {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    int Close() {
        int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r;
    }
};

class DirHandle {
public:
    explicit DirHandle(const std::string& dir) : d_(::opendir(dir.empty() ? "." : dir.c_str())) {}
    ~DirHandle() {
        if (d_) ::closedir(d_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* FolderArg(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup

// The kernel's fs.protected_symlinks rule, which a lookup by hand bypasses:
// in a sticky folder that everyone may write, a link is followed only when
// its owner is the follower or the folder's owner.
OsError MayFollow(const struct stat& link, const std::string& folder) {
    struct stat dir;
    if (::stat(FolderArg(folder), &dir) != 0) return errno;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid) return 0;
    return EACCES;
}

// Follows symbolic links by hand, so a dangling link still names the file
// it would create.
OsError ResolveLinks(std::string path, std::string* real) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Renaming onto a link in the middle of a chain would replace it.
        if (hops == kMaxLinks) return ELOOP;
        if (OsError e = MayFollow(st, FolderOf(path))) return e;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) break;
        std::string target(buf, static_cast<std::size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + target;
    }
    *real = std::move(path);
    return 0;
}

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

ReplaceResult Failed(ReplaceStage stage, int code) { return {stage, code}; }

// Temporary files are named "." + the target's name + ".~" + six letters
// or digits, beside the target.
constexpr std::string_view kTempMark = ".~";
constexpr std::size_t kTempLetters = 6;

bool IsTemporaryOf(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTempLetters || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Fills `raw` from the system's source of random bytes; false when it fails.
bool SystemRandom(unsigned char* raw, std::size_t n) {
#ifdef __linux__
    return ::getrandom(raw, n, 0) == static_cast<ssize_t>(n);
#else
    // getrandom is Linux's; elsewhere the device every POSIX system has.
    Fd f{::open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
    return f.fd >= 0 && ::read(f.fd, raw, n) == static_cast<ssize_t>(n);
#endif
}

std::string RandomLetters() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kTempLetters];
    if (!SystemRandom(raw, sizeof raw)) {
        static unsigned counter = 0;
        unsigned long long x = static_cast<unsigned long long>(::getpid()) * 2654435761u ^
                               static_cast<unsigned long long>(::clock()) ^ ++counter * 40503u;
        for (unsigned char& r : raw) r = static_cast<unsigned char>(x >>= 5);
    }
    std::string s;
    for (unsigned char r : raw) s += kAlphabet[r % (sizeof kAlphabet - 1)];
    return s;
}

// Removes the temporary files of `prefix` that killed runs left behind. A
// live writer holds an flock on its temporary from before it has a name
// until after the rename, so one whose lock can be taken is stale.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
    DirHandle d(dir);
    if (!d.get()) return;
    const int dfd = ::dirfd(d.get());
    while (const struct dirent* e = ::readdir(d.get())) {
        if (!IsTemporaryOf(e->d_name, prefix)) continue;
        Fd f{::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat held, named;
        if (f.fd < 0 || ::fstat(f.fd, &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dfd, e->d_name, 0);
    }
}

// Writes all of `data` at the file's offset; ENOSPC when nothing more goes in.
OsError WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Extended attributes: the access ACL, security labels and user metadata
// of a replaced file go onto its successor. Linux-only calls; elsewhere a
// file has none of these to carry and only its mode is copied.

constexpr const char* kAccessAcl = "system.posix_acl_access";

struct Attribute {
    std::string name, value;
};

#ifdef __linux__
// One sized read: asks for the size, then reads; again while it grows.
template <class Get>
OsError ReadSized(Get get, std::string* out) {
    for (;;) {
        ssize_t n = get(nullptr, 0);
        if (n < 0) return errno;
        out->resize(static_cast<std::size_t>(n));
        n = get(out->data(), out->size());
        // A size of 0 only asks again: more than that means it grew.
        if (n >= 0 && static_cast<std::size_t>(n) <= out->size()) {
            out->resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (n < 0 && errno != ERANGE) return errno;
    }
}

bool NoAttributes(OsError e) { return e == ENODATA || e == ENOTSUP; }
#endif

// Attributes that describe the old bytes or grant a privilege: the kernel
// drops or recomputes them on any write, so a new file must not get them.
bool Carried(std::string_view name) {
    return name != "security.capability" && name != "security.ima" && name != "security.evm";
}

// The attributes of `path` that a replacement carries over.
OsError ReadAttributes(const std::string& path, std::vector<Attribute>* out) {
#ifdef __linux__
    std::string names;
    if (OsError e = ReadSized([&](char* b, std::size_t n) { return ::listxattr(path.c_str(), b, n); },
                              &names))
        return e == ENOTSUP ? 0 : e;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        if (name.empty() || !Carried(name)) continue;
        Attribute a{name, {}};
        OsError e = ReadSized(
            [&](char* b, std::size_t n) { return ::getxattr(path.c_str(), name.c_str(), b, n); },
            &a.value);
        if (e == ENODATA) continue;  // removed meanwhile
        if (e) return e;
        out->push_back(std::move(a));
    }
#else
    (void)path;
    (void)out;
#endif
    return 0;
}

// The ACL's own group entry, when `acl` (the kernel's xattr form: a 4-byte
// version, then 8-byte entries of tag, permissions and id) holds one. With
// an ACL the mode's group bits are the mask, which may be wider.
bool AclGroupBits(std::string_view acl, mode_t* bits) {
    constexpr std::uint16_t kGroupObj = 0x04;
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) |
                                          static_cast<unsigned char>(acl[at + 1]) << 8);
    };
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8)
        if (u16(at) == kGroupObj) {
            *bits = static_cast<mode_t>(u16(at + 2) & 7) << 3;
            return true;
        }
    return false;
}

// `mode` with its group bits taken from `attrs`' access ACL, if it has one.
mode_t WithAclGroup(mode_t mode, const std::vector<Attribute>& attrs) {
    mode_t group;
    for (const Attribute& a : attrs)
        if (a.name == kAccessAcl && AclGroupBits(a.value, &group))
            return (mode & ~static_cast<mode_t>(S_IRWXG)) | group;
    return mode;
}

// What a new file may be at most, made beside the file `like` (the input
// the output is made from): its read and write bits, the group's from its
// ACL, within `mode`. A file that cannot be looked at leaves it private.
mode_t NoMoreOpenThan(const std::string& like, mode_t mode) {
    struct stat st;
    if (::stat(like.c_str(), &st) != 0) return mode & (S_IRUSR | S_IWUSR);
    std::vector<Attribute> attrs;
    mode_t perms = st.st_mode & 0666;
#ifdef __linux__
    std::string acl;
    if (ReadSized([&](char* b, std::size_t n) { return ::getxattr(like.c_str(), kAccessAcl, b, n); },
                  &acl) == 0)
        attrs.push_back({kAccessAcl, std::move(acl)});
#endif
    return mode & WithAclGroup(perms, attrs);
}

// Takes away the access ACL a new file inherited from its folder's
// default ACL, so that its mode alone says who may read it.
OsError DropAcl(int fd) {
#ifdef __linux__
    if (::fremovexattr(fd, kAccessAcl) != 0 && !NoAttributes(errno)) return errno;
#else
    (void)fd;
#endif
    return 0;
}

// Puts `attrs` onto the open file.
OsError WriteAttributes(int fd, const std::vector<Attribute>& attrs) {
#ifdef __linux__
    for (const Attribute& a : attrs)
        if (::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0) return errno;
#else
    (void)fd;
    (void)attrs;
#endif
    return 0;
}

// What the new file must look like: the old one's mode, and its owner and
// group where the process may give them; set-id bits never go to anyone
// but the old file's owner and group. A replaced file's attributes go too.
struct Shape {
    mode_t mode;
    bool keepOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool replaces = false;  // an existing file: its attributes are `attrs`
    std::vector<Attribute> attrs{};
};

// The new bytes on their way in. The target stays untouched until Commit,
// and the temporary file does not outlive this object. Unnamed where the
// file system allows, so a killed run leaves nothing; it gets a name only
// right before the rename.
class Temporary {
public:
    Temporary(const std::string& dir, const std::string& prefix) : dir_(dir), prefix_(prefix) {}
    ~Temporary() { Discard(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // EOPNOTSUPP, EISDIR or EINVAL: the file system has no unnamed files.
    OsError OpenUnnamed() {
#ifdef O_TMPFILE
        file_.fd = ::open(FolderArg(dir_), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (file_.fd < 0) return errno;
        return Lock();
#else
        return EOPNOTSUPP;  // O_TMPFILE is Linux's; elsewhere named from the start
#endif
    }

    OsError OpenNamed() {
        for (;;) {
            std::string name = prefix_ + "XXXXXX";
#ifdef __linux__
            file_.fd = ::mkostemp(name.data(), O_CLOEXEC);
#else
            // mkostemp is not in every POSIX system's library.
            file_.fd = ::mkstemp(name.data());
            if (file_.fd >= 0 && ::fcntl(file_.fd, F_SETFD, FD_CLOEXEC) != 0) {
                const int e = errno;
                ::unlink(name.c_str());
                Close();
                return e;
            }
#endif
            if (file_.fd < 0) return errno;
            name_ = name;
            if (OsError e = Lock()) return e;
            // A writer cleaning up may have taken it for stale before the lock.
            struct stat held, named;
            if (::fstat(file_.fd, &held) == 0 && ::lstat(name_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return 0;
            name_.clear();
            Close();
        }
    }

    static bool NoUnnamedFiles(OsError e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

    ReplaceResult Fill(const Shape& shape, std::string_view data) {
        mode_t mode = shape.mode;
        if (shape.keepOwner && ::fchown(file_.fd, shape.uid, shape.gid) != 0)
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        if (shape.replaces) {
            // The old file's attributes and nothing else: the group's bits
            // from its ACL's group entry until that ACL is on (it then sets
            // the mask), so the file is never wider than the old one.
            mode = WithAclGroup(mode, shape.attrs);
            if (OsError e = DropAcl(file_.fd)) return Failed(ReplaceStage::Create, e);
        }
        if (::fchmod(file_.fd, mode) != 0) return Failed(ReplaceStage::Create, errno);
        if (shape.replaces)
            if (OsError e = WriteAttributes(file_.fd, shape.attrs)) return Failed(ReplaceStage::Create, e);
        if (OsError e = WriteAll(file_.fd, data)) return Failed(ReplaceStage::Write, e);
        if (::fsync(file_.fd) != 0) return Failed(ReplaceStage::Write, errno);
        // The lock's own descriptor keeps the file (and the lock) alive.
        if (file_.Close() != 0) return Failed(ReplaceStage::Write, errno);
        return {};
    }

    // Gives an unnamed temporary its name; a failure means: write it anew
    // as a named one.
    OsError Name() {
        if (!name_.empty()) return 0;
#ifdef __linux__
        // An unnamed file is reached through /proc, which is Linux's.
        const std::string self = "/proc/self/fd/" + std::to_string(lock_.fd);
        for (;;) {
            std::string name = prefix_ + RandomLetters();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name_ = name;
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
#else
        return EOPNOTSUPP;
#endif
    }

    const std::string& Path() const { return name_; }

    OsError Commit(const std::string& target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
        name_.clear();
        return 0;
    }

    void Discard() {
        if (!name_.empty()) ::unlink(name_.c_str());
        name_.clear();
        Close();
    }

private:
    OsError Lock() {
        lock_.fd = ::fcntl(file_.fd, F_DUPFD_CLOEXEC, 0);
        if (lock_.fd < 0) return errno;
        while (::flock(lock_.fd, LOCK_EX) != 0)
            if (errno != EINTR) return errno;
        return 0;
    }
    void Close() {
        file_.Close();
        lock_.Close();
    }

    std::string dir_, prefix_;
    Fd file_, lock_;    // the lock lives until the temporary is renamed or gone
    std::string name_;  // "" while it has none
};

// Makes a rename in `dir` durable.
void SyncFolder(const std::string& dir) {
    Fd d{::open(FolderArg(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

// The folder will not take a temporary, or the rename over the target:
// the target itself may still be written in place.
bool FolderRefuses(OsError e) { return e == EACCES || e == EPERM; }

// Rewrites `target` in place: emptied, written, flushed. Not atomic, but
// keeps the file itself (its hard links, its inode's owner, mode and
// attributes). Writers of the same file take turns on its lock.
ReplaceResult WriteInPlace(const std::string& target, std::string_view data) {
    Fd f{::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return Failed(ReplaceStage::Create, errno);
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return Failed(ReplaceStage::Create, errno);
    if (!S_ISREG(st.st_mode)) return Failed(ReplaceStage::Create, ENODEV);
    while (::flock(f.fd, LOCK_EX) != 0)
        if (errno != EINTR) return Failed(ReplaceStage::Create, errno);
    if (::ftruncate(f.fd, 0) != 0) return Failed(ReplaceStage::Create, errno);
    if (OsError e = WriteAll(f.fd, data)) return Failed(ReplaceStage::Write, e);
    if (::fsync(f.fd) != 0) return Failed(ReplaceStage::Write, errno);
    if (f.Close() != 0) return Failed(ReplaceStage::Write, errno);
    return {};
}

// The GNU strerror_r returns its text; the POSIX one fills `buf` and
// returns 0. Whichever the library has, one of these takes its result.
[[maybe_unused]] const char* StrErrorText(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* StrErrorText(int posix, const char* buf) { return posix == 0 ? buf : nullptr; }

}  // namespace

std::function<void(const std::string&)> BeforeReplacing;

ErrorKind KindOf(OsError code) noexcept {
    switch (code) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::AccessDenied;
    case EISDIR: return ErrorKind::IsDirectory;
    case ENODEV:
    case ENXIO: return ErrorKind::NotRegularFile;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::NoSpace;
    case ELOOP: return ErrorKind::TooManyLinks;
    default: return ErrorKind::Other;
    }
}

FileCapabilities Capabilities() {
    return {.ShareModes = false, .SymbolicLinks = true, .PermissionBits = true};
}

OsError ProbeFile(const std::string& name, bool* isDirectory) {
    if (name.empty()) return ENOENT;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return errno;
    *isDirectory = S_ISDIR(st.st_mode);
    return 0;
}

OsError NameFromText(std::u16string_view name, std::string* bytes) {
    bytes->clear();
    OsError result = 0;
    while (!name.empty()) {
        name.remove_prefix(EncodeSystemText(name, bytes));
        if (name.empty()) break;
        *bytes += '?';  // the locale lacks it: for messages only
        name.remove_prefix(1);
        result = EILSEQ;
    }
    return result;
}

OsError AbsolutePath(const std::string& name, std::string* result) {
    if (!name.empty() && name[0] == '/') {
        *result = name;
        return 0;
    }
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return errno;
    std::string dir(cwd);
    if (dir.back() != '/') dir += '/';
    *result = dir + name;
    return 0;
}

std::string ErrorText(OsError code) {
    char buf[256];
    const char* text = StrErrorText(::strerror_r(code, buf, sizeof buf), buf);
    return text ? text : "";
}

OsError OpenForRead(const std::string& name, FileHandle* file, std::uint64_t* size) {
    if (name.empty()) return ENOENT;
    // Links by the same rule as a write's: none planted by another user in a
    // shared sticky folder, at most 40.
    std::string real;
    if (OsError e = ResolveLinks(name, &real)) return e;
    // Non-blocking, so a FIFO of that name cannot hang the open.
    Fd f{::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
    struct stat st;
    if (f.fd < 0) {
        const OsError e = errno;  // a socket cannot be opened at all: ENXIO
        return ::stat(real.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? ENODEV : e;
    }
    if (::fstat(f.fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENODEV;  // devices, FIFOs, sockets
    *size = static_cast<std::uint64_t>(st.st_size);
    *file = f.fd;
    f.fd = -1;
    return 0;
}

OsError ReadSome(FileHandle file, char* buf, std::size_t n, std::size_t* got) {
    for (;;) {
        ssize_t r = ::read(static_cast<int>(file), buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        *got = static_cast<std::size_t>(r);
        return 0;
    }
}

void CloseFile(FileHandle file) noexcept {
    if (file >= 0) ::close(static_cast<int>(file));
}

ReplaceResult ReplaceWholeFile(const std::string& name, std::string_view data,
                               const std::string& openAtMostAs) {
    if (name.empty()) return Failed(ReplaceStage::Create, ENOENT);
    std::string target;
    if (OsError e = ResolveLinks(name, &target)) return Failed(ReplaceStage::Create, e);

    Shape shape{.mode = 0666 & ~CurrentUmask()};
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Failed(ReplaceStage::Create, EISDIR);
        // A device or a pipe is never swapped for a file.
        if (!S_ISREG(st.st_mode)) return Failed(ReplaceStage::Create, ENODEV);
        // A read-only file is not replaced, even where the folder would allow it.
        if (::access(target.c_str(), W_OK) != 0) return Failed(ReplaceStage::Create, errno);
        // A rename would cut the file from its other names.
        if (st.st_nlink > 1) return WriteInPlace(target, data);
        shape.mode = st.st_mode & 07777;
        shape.keepOwner = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
        shape.uid = st.st_uid;
        shape.gid = st.st_gid;
        shape.replaces = true;
        if (OsError e = ReadAttributes(target, &shape.attrs)) return Failed(ReplaceStage::Create, e);
    } else if (errno != ENOENT) {
        // A link loop, say: renaming over it would replace the link itself.
        return Failed(ReplaceStage::Create, errno);
    } else if (!openAtMostAs.empty()) {
        shape.mode = NoMoreOpenThan(openAtMostAs, shape.mode);
    }

    const std::string dir = FolderOf(target);
    // The temporary's name adds its mark and letters; cut the copied name so
    // a target at the folder's name length limit can still be replaced.
    const std::size_t added = 1 + kTempMark.size() + kTempLetters;
    std::string base = target.substr(dir.size());
    long maxName = ::pathconf(FolderArg(dir), _PC_NAME_MAX);
    std::size_t room = static_cast<std::size_t>(maxName > static_cast<long>(added) ? maxName : NAME_MAX) - added;
    if (base.size() > room) base.resize(room);
    const std::string prefix = dir + "." + base + std::string(kTempMark);
    RemoveStaleTemporaries(dir, "." + base + std::string(kTempMark));

    // Where the folder refuses, an existing writable file is written in place.
    auto refused = [&](OsError e) {
        return shape.replaces && FolderRefuses(e) ? WriteInPlace(target, data)
                                                  : Failed(ReplaceStage::Create, e);
    };
    auto install = [&](Temporary& t) {
        if (BeforeReplacing) BeforeReplacing(t.Path());
        const OsError e = t.Commit(target);
        if (e) return refused(e);
        SyncFolder(dir);
        return ReplaceResult{};
    };
    {
        Temporary unnamed(dir, prefix);
        const OsError e = unnamed.OpenUnnamed();
        if (e == 0) {
            if (ReplaceResult r = unnamed.Fill(shape, data); r.stage != ReplaceStage::Done) return r;
            if (unnamed.Name() == 0) return install(unnamed);
            // No /proc to name it through: write it again under a name.
        } else if (!Temporary::NoUnnamedFiles(e)) {
            return refused(e);
        }
    }
    Temporary named(dir, prefix);
    if (OsError e = named.OpenNamed()) return refused(e);
    if (ReplaceResult r = named.Fill(shape, data); r.stage != ReplaceStage::Done) return r;
    return install(named);
}

}  // namespace sys
