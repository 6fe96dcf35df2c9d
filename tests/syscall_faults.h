// Runs a program with one failure put into one of its file system calls:
// a seccomp filter hands every file call of the child to this process
// (SECCOMP_RET_USER_NOTIF), which lets each one through, except the n-th
// that touches a file below the folders given, which it fails with the
// errno given. The same run with no failure counts those calls, so a sweep
// can fail each in turn. Linux only (x86-64 and AArch64).
//
//   SyscallPlan plan{.folders = {data, app}, .failAt = 3, .error = EINTR};
//   SyscallRun r = RunWithSyscallFault(request, plan);
//   EXPECT_EQ(r.result.exitCode, 0) << r.failed;  // "openat /…/data/in.txt"
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace faulttest {

// Which arguments name the file a call works on.
enum class FileArgs {
    Fd0,        // a descriptor first: read, fsync, fchmod, fgetxattr, ...
    Path0,      // a path first: stat, access, getxattr, ...
    Path01,     // two paths: rename, link
    At01,       // a folder descriptor and a path: openat, newfstatat, ...
    At12,       // symlinkat(target, folder, path)
    At0123,     // two of them: renameat, linkat
};

struct FileCall {
    const char* name;
    int nr;
    FileArgs args;
};

#define QUILLOB_CALL(n, a) {#n, __NR_##n, FileArgs::a}
// The calls a program makes on files; each system has its own subset.
inline const std::vector<FileCall>& FileCalls() {
    static const std::vector<FileCall> calls = {
#ifdef __NR_open
        QUILLOB_CALL(open, Path0),
        QUILLOB_CALL(stat, Path0),
        QUILLOB_CALL(lstat, Path0),
        QUILLOB_CALL(access, Path0),
        QUILLOB_CALL(readlink, Path0),
        QUILLOB_CALL(rename, Path01),
        QUILLOB_CALL(link, Path01),
        QUILLOB_CALL(unlink, Path0),
        QUILLOB_CALL(mkdir, Path0),
        QUILLOB_CALL(rmdir, Path0),
        QUILLOB_CALL(chmod, Path0),
        QUILLOB_CALL(chown, Path0),
        QUILLOB_CALL(lchown, Path0),
        QUILLOB_CALL(renameat, At0123),
#endif
        QUILLOB_CALL(openat, At01),
        QUILLOB_CALL(newfstatat, At01),
        QUILLOB_CALL(statx, At01),
        QUILLOB_CALL(faccessat, At01),
        QUILLOB_CALL(faccessat2, At01),
        QUILLOB_CALL(readlinkat, At01),
        QUILLOB_CALL(mkdirat, At01),
        QUILLOB_CALL(unlinkat, At01),
        QUILLOB_CALL(fchmodat, At01),
        QUILLOB_CALL(fchownat, At01),
        QUILLOB_CALL(symlinkat, At12),
        QUILLOB_CALL(renameat2, At0123),
        QUILLOB_CALL(linkat, At0123),
        QUILLOB_CALL(truncate, Path0),
        QUILLOB_CALL(statfs, Path0),
        QUILLOB_CALL(getxattr, Path0),
        QUILLOB_CALL(lgetxattr, Path0),
        QUILLOB_CALL(listxattr, Path0),
        QUILLOB_CALL(llistxattr, Path0),
        QUILLOB_CALL(setxattr, Path0),
        QUILLOB_CALL(removexattr, Path0),
        QUILLOB_CALL(read, Fd0),
        QUILLOB_CALL(write, Fd0),
        QUILLOB_CALL(pread64, Fd0),
        QUILLOB_CALL(pwrite64, Fd0),
        QUILLOB_CALL(readv, Fd0),
        QUILLOB_CALL(writev, Fd0),
        QUILLOB_CALL(lseek, Fd0),
        QUILLOB_CALL(fstat, Fd0),
        QUILLOB_CALL(fstatfs, Fd0),
        QUILLOB_CALL(fsync, Fd0),
        QUILLOB_CALL(fdatasync, Fd0),
        QUILLOB_CALL(ftruncate, Fd0),
        QUILLOB_CALL(fallocate, Fd0),
        QUILLOB_CALL(fchmod, Fd0),
        QUILLOB_CALL(fchown, Fd0),
        QUILLOB_CALL(flock, Fd0),
        QUILLOB_CALL(fcntl, Fd0),
        QUILLOB_CALL(ioctl, Fd0),
        QUILLOB_CALL(getdents64, Fd0),
        QUILLOB_CALL(fgetxattr, Fd0),
        QUILLOB_CALL(flistxattr, Fd0),
        QUILLOB_CALL(fsetxattr, Fd0),
        QUILLOB_CALL(fremovexattr, Fd0),
    };
    return calls;
}

inline const FileCall& CloseCall() {
    static const FileCall close = QUILLOB_CALL(close, Fd0);
    return close;
}
#undef QUILLOB_CALL

struct SyscallPlan {
    std::vector<std::filesystem::path> folders;  // only calls on files below these count
    int failAt = 0;                              // 1-based among the calls that count; 0: none
    int error = 0;                               // the errno that call fails with
    bool record = false;                         // keep every call that counts
    // Only close() counts (and only then is it watched): a failed close
    // leaves the descriptor open here, as the kernel's own EINTR does not.
    bool closes = false;
};

struct SyscallRun {
    bool supervised = false;  // false: the filter could not be set up here
    support::ProcessResult result;
    int counted = 0;     // calls that touched the folders
    std::string failed;  // the call that was failed: its name and file
    std::vector<std::string> calls;  // with `record`: each counted call, as `failed`
    std::vector<std::array<std::uint64_t, 6>> args;  // with `record`: its arguments, as calls
};

namespace detail {

#if defined(__x86_64__)
constexpr unsigned kNotifyArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kNotifyArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kNotifyArch = 0;
#endif

// Every file call (or only close) goes to the listener; everything else runs.
inline std::vector<sock_filter> NotifyFilter(bool closes) {
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNotifyArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    const std::vector<FileCall> calls = closes ? std::vector<FileCall>{CloseCall()} : FileCalls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Jump to the notify return after the remaining tests and the allow.
        const auto skip = static_cast<unsigned char>(calls.size() - i);
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[i].nr), skip, 0));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    return f;
}

// A NUL-ended string of another process, up to PATH_MAX bytes.
inline std::string ReadString(pid_t pid, std::uint64_t address) {
    std::string s;
    while (s.size() < PATH_MAX) {
        char buf[256];
        // Never across a page: the next one may not be mapped.
        const std::size_t page = 4096 - (address + s.size()) % 4096;
        const std::size_t n = std::min(sizeof buf, page);
        struct iovec local = {buf, n};
        struct iovec remote = {reinterpret_cast<void*>(address + s.size()), n};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0) break;
        const char* end = static_cast<const char*>(std::memchr(buf, '\0', static_cast<std::size_t>(got)));
        if (end) return s.append(buf, static_cast<std::size_t>(end - buf));
        s.append(buf, static_cast<std::size_t>(got));
    }
    return s;
}

inline std::string LinkText(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

inline std::string FdPath(pid_t pid, long long fd) {
    if (fd == AT_FDCWD) return LinkText("/proc/" + std::to_string(pid) + "/cwd");
    return LinkText("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

// The file a path of the process names, as far as the calls here need it:
// its own descriptors' names ("/proc/self/fd/N/…") as the files they hold.
inline std::string PathIn(pid_t pid, long long dirfd, std::uint64_t address) {
    std::string path = address ? ReadString(pid, address) : std::string();
    const std::string self = "/proc/self/fd/";
    if (path.compare(0, self.size(), self) == 0) {
        const std::size_t slash = path.find('/', self.size());
        const std::string n = path.substr(self.size(), slash == std::string::npos ? std::string::npos : slash - self.size());
        return FdPath(pid, std::atoll(n.c_str())) + (slash == std::string::npos ? "" : path.substr(slash));
    }
    if (!path.empty() && path[0] == '/') return path;
    const std::string dir = FdPath(pid, dirfd);
    return path.empty() ? dir : dir + "/" + path;
}

inline std::vector<std::string> FilesOf(const FileCall& call, const seccomp_data& d, pid_t pid) {
    auto arg = [&](int i) { return d.args[i]; };
    auto sarg = [&](int i) { return static_cast<long long>(static_cast<int>(d.args[i])); };
    switch (call.args) {
    case FileArgs::Fd0: return {FdPath(pid, sarg(0))};
    case FileArgs::Path0: return {PathIn(pid, AT_FDCWD, arg(0))};
    case FileArgs::Path01: return {PathIn(pid, AT_FDCWD, arg(0)), PathIn(pid, AT_FDCWD, arg(1))};
    case FileArgs::At01: return {PathIn(pid, sarg(0), arg(1))};
    case FileArgs::At12: return {PathIn(pid, sarg(1), arg(2))};
    case FileArgs::At0123: return {PathIn(pid, sarg(0), arg(1)), PathIn(pid, sarg(2), arg(3))};
    }
    return {};
}

inline bool Below(const std::string& file, const std::vector<std::string>& folders) {
    for (const std::string& f : folders)
        if (file == f || (file.size() > f.size() && file.compare(0, f.size(), f) == 0 && file[f.size()] == '/'))
            return true;
    return false;
}

// An unlinked file in the temporary folder for a child's output.
inline int Capture() {
    std::string name = (std::filesystem::temp_directory_path() / "quillob-sys.XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

inline std::string ReadBack(int fd) {
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// One byte and one descriptor over a local socket.
struct FdMessage {
    char data = 'L';
    struct iovec io = {&data, 1};
    struct msghdr msg = {};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    FdMessage() {
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

inline bool SendFd(int sock, int fd) {
    FdMessage m;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(sock, &m.msg, 0) == 1;
}

inline int ReceiveFd(int sock) {
    FdMessage m;
    if (::recvmsg(sock, &m.msg, 0) != 1) return -1;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace detail

// Runs `request` (its args, env, cwd and asNobody; standard input empty)
// under the plan, killing it at its deadline.
inline SyscallRun RunWithSyscallFault(const support::ProcessRequest& request, const SyscallPlan& plan) {
    using namespace detail;
    SyscallRun run;
    if (kNotifyArch == 0 || request.args.empty()) return run;
    std::vector<std::string> folders;
    for (const auto& f : plan.folders) folders.push_back(std::filesystem::weakly_canonical(f).string());

    int sock[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sock) != 0) return run;
    const int out = Capture(), err = Capture();
    std::vector<std::string> args = request.args, env = request.env ? *request.env : support::Environment{};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::vector<sock_filter> filter = NotifyFilter(plan.closes);
    const std::vector<FileCall> watched = plan.closes ? std::vector<FileCall>{CloseCall()} : FileCalls();
    const std::string cwd = request.cwd.string();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (request.asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(125);
        const int listener = static_cast<int>(
            ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
        if (listener < 0 || !SendFd(sock[1], listener)) ::_exit(125);
        ::close(listener);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(sock[1]);
    const int listener = pid > 0 ? ReceiveFd(sock[0]) : -1;
    ::close(sock[0]);
    if (listener < 0) {
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        ::close(out);
        ::close(err);
        return run;
    }
    run.supervised = true;

    const auto deadline = std::chrono::steady_clock::now() + request.deadline;
    struct seccomp_notif_sizes sizes = {};
    ::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    std::vector<char> reqBuf(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> respBuf(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & (POLLHUP | POLLERR)) break;  // the child and its threads are gone
        std::fill(reqBuf.begin(), reqBuf.end(), 0);
        auto* req = reinterpret_cast<seccomp_notif*>(reqBuf.data());
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) continue;
        std::fill(respBuf.begin(), respBuf.end(), 0);
        auto* resp = reinterpret_cast<seccomp_notif_resp*>(respBuf.data());
        resp->id = req->id;
        resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        for (const FileCall& call : watched) {
            if (call.nr != req->data.nr) continue;
            bool touches = false;
            std::string first;
            for (const std::string& file : FilesOf(call, req->data, static_cast<pid_t>(req->pid)))
                if (Below(file, folders)) {
                    touches = true;
                    if (first.empty()) first = file;
                }
            if (touches && plan.record) {
                run.calls.push_back(std::string(call.name) + " " + first);
                std::array<std::uint64_t, 6> a;
                std::copy(std::begin(req->data.args), std::end(req->data.args), a.begin());
                run.args.push_back(a);
            }
            if (touches && ++run.counted == plan.failAt) {
                resp->flags = 0;
                resp->error = -plan.error;
                run.failed = std::string(call.name) + " " + first;
            }
            break;
        }
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);  // ENOENT: it died meanwhile
    }
    ::close(listener);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.result.exitCode = 128 + WTERMSIG(status);
    run.result.out = ReadBack(out);
    run.result.err = ReadBack(err);
    return run;
}

}  // namespace faulttest
