// Files on POSIX: reads, atomic whole writes, names and error texts. Every
// path is walked by Walk.h's rule, and every call after the walk is made
// relative to the folder walked to.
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

#include "Calls.h"
#include "Walk.h"

// Linux-only calls are marked where they are made, each with its fallback
// for other POSIX systems.
#ifdef __linux__
#include <linux/fs.h>  // the inode flags (FS_IOC_GETFLAGS)
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif

namespace sys {
namespace {

using posix::Fd;
using posix::Place;
using posix::Retried;

// A listing of the folder behind a lookup-only descriptor.
class Listing {
public:
    explicit Listing(int folder) {
        const int fd = Retried(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(d_ = ::fdopendir(fd))) ::close(fd);
    }
    ~Listing() {
        if (d_) ::closedir(d_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_ = nullptr;
};

// A walk to a file that is then opened by name in its folder: a link
// swapped in for the name meanwhile makes the open fail with ELOOP
// (O_NOFOLLOW), and the walk is made again, judging the link by the rule.
constexpr int kWalksAfterSwaps = posix::kMaxLinks;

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
    return Retried(::getrandom, static_cast<void*>(raw), n, 0u) == static_cast<ssize_t>(n);
#else
    // getrandom is Linux's; elsewhere the device every POSIX system has.
    Fd f{Retried(::open, "/dev/urandom", O_RDONLY | O_CLOEXEC)};
    return f.fd >= 0 && Retried(::read, f.fd, static_cast<void*>(raw), n) == static_cast<ssize_t>(n);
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

// Removes the temporary files of `prefix` in `folder` that killed runs left
// behind. A live writer holds an flock on its temporary from before it has
// a name until after the rename, so one whose lock can be taken is stale.
void RemoveStaleTemporaries(int folder, const std::string& prefix) {
    Listing d(folder);
    if (!d.get()) return;
    while (const struct dirent* e = ::readdir(d.get())) {
        if (!IsTemporaryOf(e->d_name, prefix)) continue;
        Fd f{Retried(::openat, folder, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat held, named;
        if (f.fd < 0 || Retried(::fstat, f.fd, &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (Retried(::flock, f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (Retried(::fstatat, folder, static_cast<const char*>(e->d_name), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            Retried(::unlinkat, folder, e->d_name, 0);
    }
}

// Writes all of `data` at the file's offset; ENOSPC when nothing more goes in.
OsError WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = Retried(::write, fd, static_cast<const void*>(data.data() + done), data.size() - done);
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The two flushes a replacement stands on, each in one place and each
// shown to the test seam (OnFlush): the file's bytes before it takes the
// target's name, the folder after the rename. A folder that cannot be
// flushed changes no result: the new bytes are in place by then.
OsError SyncFile(int fd, const std::string& name) {
    const OsError e = posix::Flush(fd);
    return OnFlush ? OnFlush(Flushed::File, name, e) : e;
}

void SyncFolder(int folder, const std::string& folderText) {
    Fd d{Retried(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const OsError e = d.fd < 0 ? errno : posix::Flush(d.fd);
    if (OnFlush) OnFlush(Flushed::Folder, folderText.empty() ? "." : folderText, e);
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

// A path to the very file a walk found, for the calls that take only a
// path (the attribute calls): its descriptor's where /proc has one.
std::string PathOf(const Place& at) {
    const std::string held = at.file.fd >= 0 ? posix::DescriptorPath(at.file.fd) : std::string();
    return held.empty() ? at.folderText + at.name : held;
}

// The attributes of the file at `path` that a replacement carries over.
OsError ReadAttributes(const std::string& path, std::vector<Attribute>* out) {
#ifdef __linux__
    std::string names;
    if (OsError e = ReadSized([&](char* b, std::size_t n) { return Retried(::listxattr, path.c_str(), b, n); },
                              &names))
        return e == ENOTSUP ? 0 : e;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        if (name.empty() || !Carried(name)) continue;
        Attribute a{name, {}};
        OsError e = ReadSized(
            [&](char* b, std::size_t n) {
                return Retried(::getxattr, path.c_str(), name.c_str(), static_cast<void*>(b), n);
            },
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
    Place at;
    if (posix::WalkTo(like, &at) != 0 || !at.exists) return mode & (S_IRUSR | S_IWUSR);
    std::vector<Attribute> attrs;
    mode_t perms = at.st.st_mode & 0666;
#ifdef __linux__
    const std::string path = PathOf(at);
    std::string acl;
    if (ReadSized([&](char* b, std::size_t n) {
            return Retried(::getxattr, path.c_str(), kAccessAcl, static_cast<void*>(b), n);
        },
                  &acl) == 0)
        attrs.push_back({kAccessAcl, std::move(acl)});
#endif
    return mode & WithAclGroup(perms, attrs);
}

// Takes away the access ACL a new file inherited from its folder's
// default ACL, so that its mode alone says who may read it.
OsError DropAcl(int fd) {
#ifdef __linux__
    if (Retried(::fremovexattr, fd, kAccessAcl) != 0 && !NoAttributes(errno)) return errno;
#else
    (void)fd;
#endif
    return 0;
}

// Puts `attrs` onto the open file.
OsError WriteAttributes(int fd, const std::vector<Attribute>& attrs) {
#ifdef __linux__
    for (const Attribute& a : attrs)
        if (Retried(::fsetxattr, fd, a.name.c_str(), static_cast<const void*>(a.value.data()), a.value.size(), 0) != 0)
            return errno;
#else
    (void)fd;
    (void)attrs;
#endif
    return 0;
}

// ---------------------------------------------------------------------------
// Inode flags ("chattr"): those a user may set on a file of his own go onto
// the successor of a replaced file, as far as the file system takes them.
// Linux-only calls; elsewhere no flag is carried.

#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
// No dump (d), no access times (A), synchronous (S), compressed (c, m), no
// copy on write (C), secure deletion (s), undeletable (u), no tail merging
// (t), data journalling (j). Not immutable or append-only: a file with one
// of those is never replaced.
constexpr int kCarriedFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                              FS_NOCOW_FL | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL;

// The carried flags of the file a walk found; 0 when it has none or they
// cannot be read (a file we may not open for reading).
int ReadFlags(const Place& at) {
    Fd f{Retried(::openat, at.folder.fd, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st;
    int flags = 0;
    if (f.fd < 0 || Retried(::fstat, f.fd, &st) != 0 || st.st_ino != at.st.st_ino || st.st_dev != at.st.st_dev ||
        Retried(::ioctl, f.fd, FS_IOC_GETFLAGS, &flags) != 0)
        return 0;
    return flags & kCarriedFlags;
}

// Sets `wanted` on the new file, before its bytes go in (C only takes on an
// empty file). What the file system or the user's rights refuse stays off,
// flag by flag; the write goes on regardless.
void SetFlags(int fd, int wanted) {
    int now = 0;
    if (wanted == 0 || Retried(::ioctl, fd, FS_IOC_GETFLAGS, &now) != 0) return;
    int all = now | wanted;
    if (all == now || Retried(::ioctl, fd, FS_IOC_SETFLAGS, &all) == 0) return;
    for (int bit = 1; bit != 0 && bit <= wanted; bit <<= 1) {
        int one = now | bit;
        if ((wanted & bit) && !(now & bit) && Retried(::ioctl, fd, FS_IOC_SETFLAGS, &one) == 0) now = one;
    }
}
#else
int ReadFlags(const Place&) { return 0; }
void SetFlags(int, int) {}
#endif

// A folder that is append-only ("chattr +a") keeps every name it is given:
// a temporary linked there could never be renamed or removed again.
bool AppendOnlyFolder(int folder) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    // statx asks nothing of the folder's own permissions.
    struct statx sx;
    if (Retried(::statx, folder, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, 0u, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_APPEND))
        return sx.stx_attributes & STATX_ATTR_APPEND;
#endif
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    Fd d{Retried(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    int flags = 0;
    return d.fd >= 0 && Retried(::ioctl, d.fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
#elif defined(SF_APPEND) && defined(UF_APPEND)
    // The BSDs and macOS keep the flags in the folder's own status.
    struct stat st;
    return Retried(::fstat, folder, &st) == 0 && (st.st_flags & (SF_APPEND | UF_APPEND));
#else
    (void)folder;
    return false;
#endif
}

// What the new file must look like: the old one's mode, and its owner and
// group where the process may give them; set-id bits never go to anyone
// but the old file's owner and group. A replaced file's attributes and
// inode flags go too.
struct Shape {
    mode_t mode;
    bool keepOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool replaces = false;  // an existing file: its attributes are `attrs`
    std::vector<Attribute> attrs{};
    int flags = 0;
};

// The new bytes on their way in, in the folder `folder`. The target stays
// untouched until Commit, and the temporary file does not outlive this
// object. Unnamed where the file system allows, so a killed run leaves
// nothing; it gets a name only right before the rename.
class Temporary {
public:
    Temporary(int folder, const std::string& folderText, const std::string& prefix)
        : folder_(folder), folderText_(folderText), prefix_(prefix) {}
    ~Temporary() { Discard(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // EOPNOTSUPP, EISDIR or EINVAL: the file system has no unnamed files.
    OsError OpenUnnamed() {
#ifdef O_TMPFILE
        file_.fd = Retried(::openat, folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t{0600});
        if (file_.fd < 0) return errno;
        return Lock();
#else
        return EOPNOTSUPP;  // O_TMPFILE is Linux's; elsewhere named from the start
#endif
    }

    OsError OpenNamed() {
        for (int tries = 0;; ++tries) {
            const std::string name = prefix_ + RandomLetters();
            file_.fd = Retried(::openat, folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               mode_t{0600});
            if (file_.fd < 0) {
                if (errno == EEXIST && tries < 100) continue;
                return errno;
            }
            name_ = name;
            if (OsError e = Lock()) return e;
            // A writer cleaning up may have taken it for stale before the lock.
            struct stat held, named;
            if (Retried(::fstat, file_.fd, &held) == 0 &&
                Retried(::fstatat, folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return 0;
            name_.clear();
            Close();
        }
    }

    // The target itself, new, written where it is: for a folder that keeps
    // every name (append-only) on a file system without unnamed files.
    OsError OpenAsTarget(const std::string& target) {
        file_.fd = Retried(::openat, folder_, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode_t{0600});
        if (file_.fd < 0) return errno;
        name_ = target;
        return Lock();
    }

    static bool NoUnnamedFiles(OsError e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

    ReplaceResult Fill(const Shape& shape, std::string_view data) {
        mode_t mode = shape.mode;
        if (shape.keepOwner && Retried(::fchown, file_.fd, shape.uid, shape.gid) != 0)
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        if (shape.replaces) {
            // The old file's attributes and nothing else: the group's bits
            // from its ACL's group entry until that ACL is on (it then sets
            // the mask), so the file is never wider than the old one.
            mode = WithAclGroup(mode, shape.attrs);
            if (OsError e = DropAcl(file_.fd)) return Failed(ReplaceStage::Create, e);
        }
        if (Retried(::fchmod, file_.fd, mode) != 0) return Failed(ReplaceStage::Create, errno);
        if (shape.replaces)
            if (OsError e = WriteAttributes(file_.fd, shape.attrs)) return Failed(ReplaceStage::Create, e);
        SetFlags(file_.fd, shape.flags);
        if (OsError e = WriteAll(file_.fd, data)) return Failed(ReplaceStage::Write, e);
        if (OsError e = SyncFile(file_.fd, name_.empty() ? std::string() : Path()))
            return Failed(ReplaceStage::Write, e);
        // The lock's own descriptor keeps the file (and the lock) alive.
        if (file_.Close() != 0) return Failed(ReplaceStage::Write, errno);
        return {};
    }

    // Gives an unnamed temporary its name; a failure means: write it anew
    // as a named one.
    OsError Name() {
        if (!name_.empty()) return 0;
        for (;;) {
            const std::string name = prefix_ + RandomLetters();
            const OsError e = LinkAs(name);
            if (e == 0) name_ = name;
            if (e != EEXIST) return e;
        }
    }

    // Links the unnamed file under `name`, which must be free.
    OsError LinkAs(const std::string& name) {
        // An unnamed file is reached through /proc, which is Linux's.
        const std::string self = posix::DescriptorPath(lock_.fd);
        if (self.empty()) return EOPNOTSUPP;
        if (Retried(::linkat, AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
        return 0;
    }

    // The temporary's path, for the test seam.
    std::string Path() const { return folderText_ + name_; }

    OsError Commit(const std::string& target) {
        if (Retried(::renameat, folder_, name_.c_str(), folder_, target.c_str()) != 0) return errno;
        name_.clear();
        return 0;
    }

    // Keeps what is named now (a target written where it is).
    void Keep() { name_.clear(); }

    void Discard() {
        if (!name_.empty()) Retried(::unlinkat, folder_, name_.c_str(), 0);
        name_.clear();
        Close();
    }

private:
    OsError Lock() {
        lock_.fd = Retried(::fcntl, file_.fd, F_DUPFD_CLOEXEC, 0);
        if (lock_.fd < 0) return errno;
        return Retried(::flock, lock_.fd, LOCK_EX) == 0 ? 0 : errno;
    }
    void Close() {
        file_.Close();
        lock_.Close();
    }

    int folder_;
    std::string folderText_, prefix_;
    Fd file_, lock_;    // the lock lives until the temporary is renamed or gone
    std::string name_;  // "" while it has none
};

// The folder will not take a temporary, or the rename over the target:
// the target itself may still be written in place.
bool FolderRefuses(OsError e) { return e == EACCES || e == EPERM; }

// Rewrites the file a walk found in place: emptied, written, flushed. Not
// atomic, but keeps the file itself (its hard links, its inode's owner,
// mode, attributes and flags). Writers of the same file take turns on its
// lock.
ReplaceResult WriteInPlace(const Place& at, std::string_view data) {
    Fd f{Retried(::openat, at.folder.fd, at.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return Failed(ReplaceStage::Create, errno);
    struct stat st;
    if (Retried(::fstat, f.fd, &st) != 0) return Failed(ReplaceStage::Create, errno);
    if (!S_ISREG(st.st_mode)) return Failed(ReplaceStage::Create, ENODEV);
    if (Retried(::flock, f.fd, LOCK_EX) != 0) return Failed(ReplaceStage::Create, errno);
    if (Retried(::ftruncate, f.fd, off_t{0}) != 0) return Failed(ReplaceStage::Create, errno);
    if (OsError e = WriteAll(f.fd, data)) return Failed(ReplaceStage::Write, e);
    if (OsError e = SyncFile(f.fd, at.folderText + at.name)) return Failed(ReplaceStage::Write, e);
    if (f.Close() != 0) return Failed(ReplaceStage::Write, errno);
    return {};
}

// A new file in a folder that keeps every name it is given: made unnamed
// and linked under its name once whole, or, without unnamed files, written
// under its name from the start (not atomic, as in place).
ReplaceResult WriteNewKeptForGood(const Place& at, const Shape& shape, std::string_view data,
                                  const std::string& prefix) {
    Temporary t(at.folder.fd, at.folderText, prefix);
    const OsError e = t.OpenUnnamed();
    if (e == 0) {
        if (ReplaceResult r = t.Fill(shape, data); r.stage != ReplaceStage::Done) return r;
        if (const OsError l = t.LinkAs(at.name); l != EOPNOTSUPP) {
            if (l) return Failed(ReplaceStage::Create, l);
            SyncFolder(at.folder.fd, at.folderText);
            return {};
        }
    } else if (!Temporary::NoUnnamedFiles(e)) {
        return Failed(ReplaceStage::Create, e);
    }
    Temporary named(at.folder.fd, at.folderText, prefix);
    if (const OsError o = named.OpenAsTarget(at.name)) return Failed(ReplaceStage::Create, o);
    if (ReplaceResult r = named.Fill(shape, data); r.stage != ReplaceStage::Done) return r;
    named.Keep();
    SyncFolder(at.folder.fd, at.folderText);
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
    Place at;
    if (OsError e = posix::WalkTo(name, &at)) return e;
    if (!at.exists) return ENOENT;
    *isDirectory = S_ISDIR(at.st.st_mode);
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
    for (int walks = 0;; ++walks) {
        // Links by the same rule as a write's: none planted by another user
        // in a shared sticky folder, anywhere on the path; at most 40.
        Place at;
        if (OsError e = posix::WalkTo(name, &at)) return e;
        if (!at.exists) return ENOENT;
        if (S_ISDIR(at.st.st_mode)) return EISDIR;
        if (!S_ISREG(at.st.st_mode)) return ENODEV;  // devices, FIFOs, sockets: never opened
        if (BeforeOpening) BeforeOpening(name);
        // Non-blocking, so a FIFO put in its place meanwhile cannot hang the open.
        Fd f{Retried(::openat, at.folder.fd, at.name.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY)};
        if (f.fd < 0) {
            if (errno == ELOOP && walks < kWalksAfterSwaps) continue;  // a link swapped in
            return errno == ENXIO ? ENODEV : errno;
        }
        struct stat st;
        if (Retried(::fstat, f.fd, &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return ENODEV;
        *size = static_cast<std::uint64_t>(st.st_size);
        *file = std::exchange(f.fd, -1);
        return 0;
    }
}

OsError ReadSome(FileHandle file, char* buf, std::size_t n, std::size_t* got) {
    const ssize_t r = Retried(::read, static_cast<int>(file), static_cast<void*>(buf), n);
    if (r < 0) return errno;
    *got = static_cast<std::size_t>(r);
    return 0;
}

void CloseFile(FileHandle file) noexcept {
    if (file >= 0) ::close(static_cast<int>(file));
}

ReplaceResult ReplaceWholeFile(const std::string& name, std::string_view data,
                               const std::string& openAtMostAs) {
    if (name.empty()) return Failed(ReplaceStage::Create, ENOENT);
    // Links anywhere on the path by the rule; from here on every call is
    // made in the folder walked to, so nothing can redirect the write.
    Place at;
    if (OsError e = posix::WalkTo(name, &at)) return Failed(ReplaceStage::Create, e);
    const int folder = at.folder.fd;

    Shape shape{.mode = 0666 & ~CurrentUmask()};
    if (at.exists) {
        if (S_ISDIR(at.st.st_mode)) return Failed(ReplaceStage::Create, EISDIR);
        // A device or a pipe is never swapped for a file.
        if (!S_ISREG(at.st.st_mode)) return Failed(ReplaceStage::Create, ENODEV);
        // A read-only file is not replaced, even where the folder would allow it.
        if (Retried(::faccessat, folder, at.name.c_str(), W_OK, 0) != 0) return Failed(ReplaceStage::Create, errno);
        // A rename would cut the file from its other names.
        if (at.st.st_nlink > 1) return WriteInPlace(at, data);
        shape.mode = at.st.st_mode & 07777;
        shape.keepOwner = at.st.st_uid != ::geteuid() || at.st.st_gid != ::getegid();
        shape.uid = at.st.st_uid;
        shape.gid = at.st.st_gid;
        shape.replaces = true;
        if (OsError e = ReadAttributes(PathOf(at), &shape.attrs)) return Failed(ReplaceStage::Create, e);
        shape.flags = ReadFlags(at);
    } else if (!openAtMostAs.empty()) {
        shape.mode = NoMoreOpenThan(openAtMostAs, shape.mode);
    }

    // The temporary's name adds its mark and letters; cut the copied name so
    // a target at the folder's name length limit can still be replaced.
    const std::size_t added = 1 + kTempMark.size() + kTempLetters;
    std::string base = at.name;
    long maxName = ::fpathconf(folder, _PC_NAME_MAX);
    std::size_t room = static_cast<std::size_t>(maxName > static_cast<long>(added) ? maxName : NAME_MAX) - added;
    if (base.size() > room) base.resize(room);
    const std::string prefix = "." + base + std::string(kTempMark);
    RemoveStaleTemporaries(folder, prefix);

    // A name given in an append-only folder stays for good: no temporary
    // may get one there.
    if (AppendOnlyFolder(folder))
        return shape.replaces ? WriteInPlace(at, data) : WriteNewKeptForGood(at, shape, data, prefix);

    // Where the folder refuses, an existing writable file is written in place.
    auto refused = [&](OsError e) {
        return shape.replaces && FolderRefuses(e) ? WriteInPlace(at, data) : Failed(ReplaceStage::Create, e);
    };
    auto install = [&](Temporary& t) {
        if (BeforeReplacing) BeforeReplacing(t.Path());
        const OsError e = t.Commit(at.name);
        if (e) return refused(e);
        SyncFolder(folder, at.folderText);
        return ReplaceResult{};
    };
    {
        Temporary unnamed(folder, at.folderText, prefix);
        const OsError e = unnamed.OpenUnnamed();
        if (e == 0) {
            if (ReplaceResult r = unnamed.Fill(shape, data); r.stage != ReplaceStage::Done) return r;
            if (unnamed.Name() == 0) return install(unnamed);
            // No /proc to name it through: write it again under a name.
        } else if (!Temporary::NoUnnamedFiles(e)) {
            return refused(e);
        }
    }
    Temporary named(folder, at.folderText, prefix);
    if (OsError e = named.OpenNamed()) return refused(e);
    if (ReplaceResult r = named.Fill(shape, data); r.stage != ReplaceStage::Done) return r;
    return install(named);
}

}  // namespace sys
