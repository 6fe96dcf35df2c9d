// Helpers for the fault tests: a call made in a child process that was set
// up first (a file-size cap, no unnamed files), a small file system that
// fills up, and the temporary files a whole-file write may leave.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"

namespace faulttest {

// Runs `fn` in a forked child after `setup` (which returns false when the
// child cannot be set up here) and brings back what it raised. `ran` is
// false when the set-up failed.
struct ChildCall {
    bool ran = false;
    support::Caught err;
};

inline ChildCall CallInChild(const std::function<bool()>& setup, const std::function<void()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!setup()) ::_exit(77);
        const support::Caught c = support::CatchError(fn);
        const std::string report = c.klass + '\n' + c.message;
        const bool sent = ::write(fds[1], report.data(), report.size()) ==
                          static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || (WIFEXITED(st) && WEXITSTATUS(st) == 77)) return {};
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return {true, {"<child failed>", ""}};
    const std::size_t nl = report.find('\n');
    return {true, {report.substr(0, nl), report.substr(nl + 1)}};
}

// Set-up steps for CallInChild.
inline bool NoSetUp() { return true; }

// Caps the size of any file the process writes; the write then stores
// fewer bytes than asked ("File too large") instead of raising a signal.
inline bool CapFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap;
    if (::getrlimit(RLIMIT_FSIZE, &cap) != 0) return false;
    cap.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
}

#if defined(__x86_64__)
constexpr unsigned kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kSeccompArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kSeccompArch = 0;  // no filters here: the setups fail
#endif

// Makes the system call `nr` fail with EOPNOTSUPP, for good: only for a
// child process. With `flagBits`, only the calls whose third argument (its
// low word) has one of those bits set.
inline bool ForbidCall(unsigned nr, unsigned flagBits = 0) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        // No flag bits: both ways lead to the refusal.
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flagBits, 0, static_cast<unsigned char>(flagBits ? 1 : 0)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return kSeccompArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Makes every open of an unnamed file fail as on a file system that has
// none (EOPNOTSUPP), so writes take their named fallback. For good: only
// for a child process.
inline bool ForbidUnnamedFiles() {
    // openat(dirfd, path, flags, mode): the low word of the flags.
    if (!ForbidCall(__NR_openat, O_TMPFILE & ~O_DIRECTORY)) return false;
    // The probe: an unnamed file must now be refused.
    const int fd = ::open("/tmp", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EOPNOTSUPP;
}

// Makes setting an extended attribute on an open file fail as on a file
// system without them (EOPNOTSUPP). For good: only for a child process.
inline bool ForbidAttributeWrites() { return ForbidCall(__NR_fsetxattr); }

// Drops to the user nobody, for good.
inline bool BecomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Drops one capability from the process's effective set, for good.
inline bool DropCapability(int cap) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A tmpfs of `bytes` mounted on `dir` for the life of the object, where the
// machine lets us mount one (root, no container rule against it).
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& dir, std::size_t bytes) : dir_(dir) {
        const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

// Fills the file system that holds `dir` with one file named `name`, so the
// next byte anyone writes there finds no room.
inline bool FillUp(const std::string& dir, const std::string& name = "filler") {
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const std::string block(4096, 'f');
    ssize_t n;
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    // Whatever is left of a page goes too.
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    return full;
}

// The names in `dir` that look like temporaries of a write: "." + a
// target's name + ".~" + six letters or digits.
inline std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : support::Listing(dir))
        if (n.size() > 9 && n[0] == '.' && n.compare(n.size() - 8, 2, ".~") == 0) found.push_back(n);
    return found;
}

}  // namespace faulttest
