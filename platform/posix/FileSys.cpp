// Files on POSIX: whole reads, atomic whole writes, path and error text.
#include "FileSys.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AnsiString ErrorText(int err) { return SysErrorMessage(err); }

[[noreturn]] void RaiseOpen(const AnsiString& name, int err) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s", {ExpandFileName(name), ErrorText(err)}));
}
[[noreturn]] void RaiseCreate(const AnsiString& name, int err) {
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", {ExpandFileName(name), ErrorText(err)}));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Follows symbolic links by hand, so a dangling link still names the file
// it would create.
AnsiString ResolveLinks(AnsiString path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) return path;
        AnsiString target(buf, static_cast<std::size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : ExtractFilePath(path) + target;
    }
    return path;
}

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

// Whole files get their own mapping with huge pages where the system has
// them: reading a gigabyte then costs hundreds of page faults, not 250000.
static constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

char* AllocateBytes(std::size_t capacity) {
    if (capacity < kLargeBlock) return new char[capacity];
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, capacity, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

void FreeBytes(char* data, std::size_t capacity) noexcept {
    if (!data) return;
    if (capacity < kLargeBlock)
        delete[] data;
    else
        ::munmap(data, capacity);
}

bool FileExists(const AnsiString& name) {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

AnsiString ExpandFileName(const AnsiString& name) {
    if (!name.empty() && name[0] == '/') return name;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return name;
    return IncludeTrailingBackslash(cwd) + name;
}

AnsiString SysErrorMessage(int code) {
    char buf[256];
    const char* text = ::strerror_r(code, buf, sizeof buf);  // GNU form
    AnsiString s(text ? text : "");
    while (!s.empty() && (static_cast<unsigned char>(s.back()) <= 32 || s.back() == '.'))
        s.pop_back();
    return s;
}

AnsiString ParamStr0() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? AnsiString(buf, static_cast<std::size_t>(n)) : AnsiString();
}

ByteBuffer ReadWholeFile(const AnsiString& name) {
    if (name.empty()) RaiseOpen(name, ENOENT);
    // Non-blocking, so a FIFO of that name cannot hang the open.
    Fd f{::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) RaiseOpen(name, errno);
    struct stat st;
    if (::fstat(f.fd, &st) != 0) RaiseOpen(name, errno);
    if (S_ISDIR(st.st_mode)) RaiseOpen(name, EISDIR);
    if (!S_ISREG(st.st_mode)) RaiseOpen(name, ENODEV);  // devices, FIFOs, sockets

    ByteBuffer buf(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == buf.Size()) {
            // Full: grow only when the file really grew meanwhile, so a
            // large file is never copied into a bigger buffer.
            char probe[4096];
            ssize_t extra = ::read(f.fd, probe, sizeof probe);
            if (extra < 0 && errno == EINTR) continue;
            if (extra <= 0) {
                if (extra < 0) throw EReadError(Format("Cannot read file \"%s\". %s", {ExpandFileName(name), ErrorText(errno)}));
                break;
            }
            buf.Resize(got + static_cast<std::size_t>(extra) + 65536);
            std::memcpy(buf.Data() + got, probe, static_cast<std::size_t>(extra));
            got += static_cast<std::size_t>(extra);
            continue;
        }
        ssize_t n = ::read(f.fd, buf.Data() + got, buf.Size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(Format("Cannot read file \"%s\". %s", {ExpandFileName(name), ErrorText(errno)}));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buf.Resize(got);
    return buf;
}

void WriteWholeFile(const AnsiString& name, std::string_view data) {
    if (name.empty()) RaiseCreate(name, ENOENT);
    const AnsiString target = ResolveLinks(name);

    mode_t mode = 0666 & ~CurrentUmask();
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) RaiseCreate(name, EISDIR);
        // A read-only file is not replaced, even where the folder would allow it.
        if (::access(target.c_str(), W_OK) != 0) RaiseCreate(name, errno);
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        // A link loop, say: renaming over it would replace the link itself.
        RaiseCreate(name, errno);
    }

    AnsiString dir = ExtractFilePath(target);
    // The temporary's name adds 8 bytes; cut the copied name so a target
    // at the folder's name length limit can still be replaced.
    AnsiString base = ExtractFileName(target);
    long maxName = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    std::size_t room = static_cast<std::size_t>(maxName > 8 ? maxName : NAME_MAX) - 8;
    if (base.size() > room) base.resize(room);
    AnsiString temp = dir + "." + base + ".XXXXXX";
    Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
    if (f.fd < 0) RaiseCreate(name, errno);

    auto fail = [&](auto&& raise) {
        ::close(f.fd);
        f.fd = -1;
        ::unlink(temp.c_str());
        raise();
    };
    if (::fchmod(f.fd, mode) != 0) {
        int err = errno;
        fail([&] { RaiseCreate(name, err); });
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail([] { throw EWriteError("Stream write error"); });
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) fail([] { throw EWriteError("Stream write error"); });
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw EWriteError("Stream write error");
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        RaiseCreate(name, err);
    }
    // Make the rename itself durable.
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}
