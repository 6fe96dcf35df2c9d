// Paths walked one component at a time on descriptors (see Walk.h).
#include "Walk.h"

#include "backend/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace posix {
namespace {

// How a folder on the way is held. O_PATH is Linux's: it opens a folder
// for lookups without reading it, and a link itself. Elsewhere O_SEARCH
// where the system has it, else a folder opened for reading.
#if defined(O_PATH)
constexpr int kLookupOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kLookupOnly = O_SEARCH;
#else
constexpr int kLookupOnly = O_RDONLY;
#endif

// The kernel's fs.protected_symlinks rule: in a sticky folder that everyone
// may write, a link is followed only when its owner is the follower or the
// folder's owner.
int MayFollow(const struct stat& link, const struct stat& folder) {
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return 0;
    return EACCES;
}

// The components still to walk, the next one last. A path that ends in
// "/" must end at a folder: its last component is then ".".
void PushComponents(const std::string& path, std::vector<std::string>* todo) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (!path.empty() && path.back() == '/') parts.push_back(".");
    todo->insert(todo->end(), parts.rbegin(), parts.rend());
}

// One walk: the folder reached so far, and what is left of the path.
class Walk {
public:
    // `create`: every component is a folder, made when missing.
    explicit Walk(bool create) : create_(create) {}

    int Start(const std::string& path) {
        if (path.empty()) return ENOENT;
        PushComponents(path, &todo_);
        return Restart(path[0] == '/');
    }

    // Walks to the last component and fills `at` but its folder; nullptr
    // with `create`, where every component is a folder.
    int Run(Place* at) {
        while (!todo_.empty()) {
            const std::string name = std::move(todo_.back());
            todo_.pop_back();
            const bool isLast = todo_.empty();
            if (name == "." && !(isLast && !create_)) continue;
            if (isLast && !create_) {
                if (int e = Look(name, &at->file, &at->st)) {
                    if (e != ENOENT) return e;
                    at->exists = false;
                    at->name = name;
                    return 0;
                }
                if (S_ISLNK(at->st.st_mode)) {
                    if (int e = Follow(at->file, name, at->st)) return e;
                    continue;
                }
                at->exists = true;
                at->name = name;
                return 0;
            }
            Fd next;
            struct stat nextSt;
            int e = Look(name, &next, &nextSt);
            if (e == ENOENT && create_) {
                if (Retried(::mkdirat, folder_.fd, name.c_str(), mode_t{0700}) == 0) {
                    if (int s = SyncFolder(folder_.fd, text_)) return s;
                } else if (errno != EEXIST) {
                    return errno;
                }
                e = Look(name, &next, &nextSt);
            }
            if (e) return e;
            // A folder made for the user's own data is reached only through
            // what the user (or root) holds: nobody else can swap a part of
            // the way for a link between the check of a home and its use.
            if (create_ && nextSt.st_uid != ::geteuid() && nextSt.st_uid != 0) return EACCES;
            if (S_ISLNK(nextSt.st_mode)) {
                if (int f = Follow(next, name, nextSt)) return f;
                continue;
            }
            if (!S_ISDIR(nextSt.st_mode)) return ENOTDIR;
#if !defined(O_PATH)
            // Without O_PATH the look only stat'ed the name: open it now,
            // and make sure it is the folder that was looked at.
            next = Fd{Retried(::openat, folder_.fd, name.c_str(), kLookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            struct stat opened;
            if (next.fd < 0) return errno;
            if (Retried(::fstat, next.fd, &opened) != 0) return errno;
            if (opened.st_dev != nextSt.st_dev || opened.st_ino != nextSt.st_ino) return ELOOP;
#endif
            folder_ = std::move(next);
            folderSt_ = nextSt;
            Enter(name);
        }
        return 0;
    }

    Fd TakeFolder() { return std::move(folder_); }
    const std::string& FolderText() const { return text_; }

private:
    // Back to the root or the current folder, as a path's start says.
    int Restart(bool fromRoot) {
        folder_ = Fd{Retried(::open, fromRoot ? "/" : ".", kLookupOnly | O_DIRECTORY | O_CLOEXEC)};
        if (folder_.fd < 0) return errno;
        if (Retried(::fstat, folder_.fd, &folderSt_) != 0) return errno;
        text_ = fromRoot ? "/" : "";
        return 0;
    }

    // What `name` is in the folder, not following a link. Linux: opened
    // with O_PATH, so a link found is read from the same object.
    int Look(const std::string& name, Fd* found, struct stat* st) {
#if defined(O_PATH)
        *found = Fd{Retried(::openat, folder_.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (found->fd < 0) return errno;
        return Retried(::fstat, found->fd, st) == 0 ? 0 : errno;
#else
        (void)found;
        return Retried(::fstatat, folder_.fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
#endif
    }

    // Splices the target of the link `name` (held by `link` where O_PATH
    // exists) into the path, when the rule lets it be followed.
    int Follow(const Fd& link, const std::string& name, const struct stat& st) {
        if (++links_ > kMaxLinks) return ELOOP;
        if (int e = MayFollow(st, folderSt_)) return e;
        std::string target(static_cast<std::size_t>(st.st_size) + PATH_MAX, '\0');
#if defined(O_PATH)
        (void)name;
        const ssize_t n = Retried(::readlinkat, link.fd, "", target.data(), target.size());
#else
        (void)link;
        const ssize_t n = Retried(::readlinkat, folder_.fd, name.c_str(), target.data(), target.size());
#endif
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) == target.size()) return ENAMETOOLONG;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return ENOENT;
        PushComponents(target, &todo_);
        return target[0] == '/' ? Restart(true) : 0;
    }

    // Only real folders are entered, so the text names the same folder
    // ("a/../" included) as long as nobody moves them.
    void Enter(const std::string& name) { text_ += name + "/"; }

    bool create_;
    std::vector<std::string> todo_;
    Fd folder_;
    struct stat folderSt_ {};
    std::string text_;
    int links_ = 0;
};

}  // namespace

int WalkTo(const std::string& path, Place* at) {
    Walk walk(false);
    if (int e = walk.Start(path)) return e;
    if (int e = walk.Run(at)) return e;
    at->folder = walk.TakeFolder();
    at->folderText = walk.FolderText();
    return 0;
}

int MakePrivateFolders(const std::string& path, Fd* folder) {
    Walk walk(true);
    if (int e = walk.Start(path)) return e;
    if (int e = walk.Run(nullptr)) return e;
    *folder = walk.TakeFolder();
    return 0;
}

int SyncFolder(int folder, const std::string& text) {
    // An O_PATH descriptor cannot be flushed: the folder is opened for it.
    Fd d{Retried(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    int e = d.fd < 0 ? errno : Flush(d.fd);
    if (e == EINVAL) e = 0;  // a file system that cannot flush a folder
    if (sys::OnFlush) e = sys::OnFlush(sys::Flushed::Folder, text.empty() ? "." : text, e);
    return e;
}

bool OwnedByUser(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    const uid_t me = ::geteuid();
    std::vector<std::string> todo, walked;  // todo: next component last
    PushComponents(path, &todo);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            if (!walked.empty()) walked.pop_back();
            continue;
        }
        std::string here;
        for (const std::string& w : walked) here += "/" + w;
        here += "/" + name;
        // Only what is seen to be another's counts against the path: the
        // rest missing is no one's yet, and a path that cannot be looked at
        // (an I/O error, too many links) fails the walk that uses it.
        struct stat st {};
        if (Retried(::lstat, here.c_str(), &st) != 0) return true;
        if (st.st_uid != me && st.st_uid != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            walked.push_back(name);
            continue;
        }
        if (++links > kMaxLinks) return true;
        std::string target(static_cast<std::size_t>(st.st_size) + PATH_MAX, '\0');
        const ssize_t n = Retried(::readlink, here.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return true;
        target.resize(static_cast<std::size_t>(n));
        if (target[0] == '/') walked.clear();
        PushComponents(target, &todo);
    }
    return true;
}

std::string DescriptorPath(int fd) {
#ifdef __linux__
    // /proc is Linux's, and may be missing in a chroot or a container.
    static const bool haveProc = Retried(::access, "/proc/self/fd", X_OK) == 0;
    if (haveProc) return "/proc/self/fd/" + std::to_string(fd);
#else
    (void)fd;
#endif
    return {};
}

}  // namespace posix
