// Helpers for the fault tests: a call made in a child process that was set
// up first (a file-size cap, no unnamed files), a small file system that
// fills up, inode flags and a file system that keeps them, a process that
// swaps two names as fast as it can, and the temporary files a whole-file
// write may leave.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// child process; only the calls whose argument `arg` (its low word) passes
// `test` against `k`: BPF_JSET (has one of the bits `k`; every call when
// `k` is 0) or BPF_JEQ (equals `k`).
inline bool ForbidCallIf(unsigned nr, unsigned arg, unsigned test, unsigned k) {
    const auto all = static_cast<unsigned char>(test == BPF_JSET && k == 0 ? 0 : 1);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                 static_cast<unsigned>(offsetof(struct seccomp_data, args) + arg * sizeof(std::uint64_t))),
        // Every call: both ways lead to the refusal.
        BPF_JUMP(BPF_JMP | test | BPF_K, k, 0, all),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return kSeccompArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The call `nr`, or with `flagBits` only those whose third argument has one
// of those bits set, fails with EOPNOTSUPP for good.
inline bool ForbidCall(unsigned nr, unsigned flagBits = 0) { return ForbidCallIf(nr, 2, BPF_JSET, flagBits); }

// The ioctl `request` fails with EOPNOTSUPP for good.
inline bool ForbidIoctl(unsigned long request) {
    return ForbidCallIf(__NR_ioctl, 1, BPF_JEQ, static_cast<unsigned>(request));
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

// ---------------------------------------------------------------------------
// Inode flags ("chattr"), read and set through the kernel's own calls.

// The flags of `path` (not following a link at its end); -1 when they
// cannot be read.
inline int InodeFlags(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) ::close(fd);
    return flags;
}

// Adds `add` to the flags of `path` and takes `remove` away; false when the
// file system or the process's rights refuse.
inline bool ChangeInodeFlags(const std::string& path, int add, int remove = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = (flags | add) & ~remove;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// An append-only (or otherwise flagged) file or folder for the life of the
// object: the flags go again before anything tries to remove it.
class FlagsFor {
public:
    FlagsFor(const std::string& path, int flags) : path_(path), flags_(flags) {
        set_ = ChangeInodeFlags(path, flags);
    }
    ~FlagsFor() {
        if (set_) ChangeInodeFlags(path_, 0, flags_);
    }
    FlagsFor(const FlagsFor&) = delete;
    FlagsFor& operator=(const FlagsFor&) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    int flags_;
    bool set_ = false;
};

// A folder whose file system keeps the user's inode flags (no dump, no
// access times, synchronous, append-only): `dir` itself when its own does,
// else a small ext4 image mounted on it (root, a loop device and mkfs.ext4
// needed). `why()` says why there is none.
class FlagFolder {
public:
    explicit FlagFolder(const std::string& dir) : dir_(dir) {
        if (Keeps(dir)) {
            ok_ = true;
            return;
        }
        const std::string image = dir + ".img";
        const std::string make = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F '" + image +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + dir + "' 2>/dev/null";
        if (::geteuid() != 0) {
            why_ = "the file system keeps no inode flags, and mounting one needs root";
        } else if (std::system(make.c_str()) != 0) {
            why_ = "the file system keeps no inode flags, and no ext4 image could be mounted (a loop device, mkfs.ext4)";
        } else {
            mounted_ = true;
            ::rmdir((dir + "/lost+found").c_str());  // the folder is to look as it did
            ok_ = Keeps(dir);
            if (!ok_) why_ = "not even an ext4 image keeps inode flags here";
        }
        ::unlink(image.c_str());  // the loop device keeps it while mounted
    }
    ~FlagFolder() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    FlagFolder(const FlagFolder&) = delete;
    FlagFolder& operator=(const FlagFolder&) = delete;
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    // A probe file takes d, A and S, and a probe folder takes a.
    static bool Keeps(const std::string& dir) {
        const std::string file = dir + "/.flag-probe", folder = dir + "/.flag-probe-dir";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        ::mkdir(folder.c_str(), 0700);
        constexpr int kWanted = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
        const bool file_ok = ChangeInodeFlags(file, kWanted) && (InodeFlags(file) & kWanted) == kWanted;
        const bool folder_ok = ChangeInodeFlags(folder, FS_APPEND_FL) && ChangeInodeFlags(folder, 0, FS_APPEND_FL);
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
        return file_ok && folder_ok;
    }

    std::string dir_;
    bool ok_ = false, mounted_ = false;
    std::string why_;
};

// ---------------------------------------------------------------------------
// A process that swaps two names in a folder (renameat2 RENAME_EXCHANGE) as
// fast as it can, at most `most` times and for at most `limit`, until the
// object goes: an attacker racing the program's checks.
class Swapper {
public:
    Swapper(const std::string& a, const std::string& b, long most, std::chrono::seconds limit) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const auto end = std::chrono::steady_clock::now() + limit;
            long swaps = 0;
            while (swaps < most && (swaps % 1024 != 0 || std::chrono::steady_clock::now() < end)) {
                if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
                    ::_exit(3);
                ++swaps;
                if (swaps == 1 && ::write(fds[1], "s", 1) != 1) ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        char c;
        started_ = pid_ > 0 && ::read(fds[0], &c, 1) == 1;
        ::close(fds[0]);
    }
    ~Swapper() { Stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    bool started() const { return started_; }
    // Ends the swapping; true when it had not failed.
    bool Stop() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// The names in `dir` that look like temporaries of a write: "." + a
// target's name + ".~" + six letters or digits.
inline std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : support::Listing(dir))
        if (n.size() > 9 && n[0] == '.' && n.compare(n.size() - 8, 2, ".~") == 0) found.push_back(n);
    return found;
}

}  // namespace faulttest
