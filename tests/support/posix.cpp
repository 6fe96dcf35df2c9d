/*
 * Runs a function without root's rights and changes process-wide settings for the length of a
 * scope. As root, the function runs in a forked child that becomes nobody and sends its result
 * back through a pipe, with exit code 77 kept for a change of user that failed.
 */
#include "support/posix.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace support {

bool CanBecomeNobody() {
    // The probe forks a child, so its answer is kept in a static and reused.
    static const bool ok = ::geteuid() == 0 && RunAsOrdinaryUser("/", [] { return ""; }).has_value();
    return ok;
}

bool UnprivilegedRunPossible() { return ::geteuid() != 0 || CanBecomeNobody(); }

std::optional<std::string> RunAsOrdinaryUser(const std::string& reachableDir,
                                             const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first, since after setuid the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::geteuid() == 0 || ::access(reachableDir.c_str(), X_OK) != 0)
            ::_exit(77);
        const std::string out = fn();
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Read to the end before waiting: a child with more output than the pipe holds would block in
    // write while the parent waited for it.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<the unprivileged child ended abnormally, status " + std::to_string(status) + ">";
    return out;
}

void GiveToNobody(const std::string& path) {
    if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0)
        throw std::system_error(errno, std::generic_category(), "chown " + path);
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    // A real result is at most 07777, so ~0u cannot be mistaken for a mode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}


FileSizeCap::FileSizeCap(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    struct rlimit capped = old_;
    capped.rlim_cur = bytes;
    // Ignoring SIGXFSZ makes a write beyond the cap fail with EFBIG instead of killing the
    // process. The destructor lifts the cap before it restores the handler.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
}

FileSizeCap::~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

UmaskGuard::UmaskGuard(mode_t m) : old_(::umask(m)) {}
UmaskGuard::~UmaskGuard() { ::umask(old_); }

}  // namespace support
