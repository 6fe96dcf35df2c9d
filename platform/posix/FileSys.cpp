// Files on POSIX: reads, atomic whole writes, names and error texts.
#include "backend/Files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links by hand, so a dangling link still names the file
// it would create.
std::string ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) return path;
        std::string target(buf, static_cast<std::size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + target;
    }
    return path;
}

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

ReplaceResult Failed(ReplaceStage stage, int code) { return {stage, code}; }

}  // namespace

bool IsFile(const std::string& name) noexcept {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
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
    const char* text = ::strerror_r(code, buf, sizeof buf);  // GNU form
    return text ? text : "";
}

OsError OpenForRead(const std::string& name, FileHandle* file, std::uint64_t* size) {
    if (name.empty()) return ENOENT;
    // Non-blocking, so a FIFO of that name cannot hang the open.
    Fd f{::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return errno;
    struct stat st;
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

ReplaceResult ReplaceWholeFile(const std::string& name, std::string_view data) {
    if (name.empty()) return Failed(ReplaceStage::Create, ENOENT);
    const std::string target = ResolveLinks(name);

    mode_t mode = 0666 & ~CurrentUmask();
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Failed(ReplaceStage::Create, EISDIR);
        // A read-only file is not replaced, even where the folder would allow it.
        if (::access(target.c_str(), W_OK) != 0) return Failed(ReplaceStage::Create, errno);
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        // A link loop, say: renaming over it would replace the link itself.
        return Failed(ReplaceStage::Create, errno);
    }

    std::string dir = FolderOf(target);
    // The temporary's name adds 8 bytes; cut the copied name so a target
    // at the folder's name length limit can still be replaced.
    std::string base = target.substr(dir.size());
    long maxName = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    std::size_t room = static_cast<std::size_t>(maxName > 8 ? maxName : NAME_MAX) - 8;
    if (base.size() > room) base.resize(room);
    std::string temp = dir + "." + base + ".XXXXXX";
    Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
    if (f.fd < 0) return Failed(ReplaceStage::Create, errno);

    auto fail = [&](ReplaceStage stage, int code) {
        ::close(f.fd);
        f.fd = -1;
        ::unlink(temp.c_str());
        return Failed(stage, code);
    };
    if (::fchmod(f.fd, mode) != 0) return fail(ReplaceStage::Create, errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ReplaceStage::Write, errno);
        if (n == 0) return fail(ReplaceStage::Write, ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) return fail(ReplaceStage::Write, errno);
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Failed(ReplaceStage::Write, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return Failed(ReplaceStage::Create, err);
    }
    // Make the rename itself durable.
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

}  // namespace sys
