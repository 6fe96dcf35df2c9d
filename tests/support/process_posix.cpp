// The process runner on POSIX systems: fork and exec, the child in a process
// group of its own, captures through unlinked temporary files.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/posix.h"
#include "support/process.h"

// The life of a child process: the Process constructor prepares unlinked temporary files and the
// argument and environment arrays, then forks and execs. Ended(), Overdue() and Finish() then poll
// that child, and Finish() reads the two output files back only after it has been reaped. They
// share State, whose `ended` flag records that the pid was waited for, so that it is not signalled
// or waited for again. WaitForAny() polls a set of such children in the same way.
extern char** environ;

namespace support {

namespace {

// An already unlinked file in the temporary folder holding `bytes`, read
// from its start; -1 when none can be made.
int AnonymousFile(const std::string& bytes = {}) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillob-io.XXXXXX").string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(tmpl.c_str());
    // write() may store fewer bytes than asked, so each round goes on from `done`; a return of 0
    // counts as failure, or the loop could spin.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The child writes through the same open file description, which leaves the shared offset at the
// end of its output; hence the rewind. A read error ends the text like end of file.
std::string ReadAll(int fd) {
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// Polls that start short, as most runs end within milliseconds.
class Backoff {
public:
    void Wait() {
        std::this_thread::sleep_for(next_);
        // Sleeps run 0.5, 1, 2, 4, 8 and then 10 ms, where the doubled 16 is cut.
        next_ = std::min<std::chrono::microseconds>(next_ * 2, std::chrono::milliseconds(10));
    }

private:
    std::chrono::microseconds next_{500};
};

// The pointers lead into `strings`, which must stay alive and unchanged while they are used;
// execve needs the closing null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

Environment InheritedEnvironment(const EnvChanges& changes) {
    Environment env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // The '=' is compared too: a change to HOME drops "HOME=/root" but keeps "HOMEDIR=/x".
        for (const auto& [name, value] : changes)
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

struct Process::State {
    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    std::chrono::steady_clock::time_point deadline;
    bool ended = false;
    int status = 0;

    // A negative pid addresses the whole process group. The wait after the kill keeps a dropped
    // child from staying a zombie.
    ~State() {
        if (pid > 0 && !ended) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (outFd >= 0) ::close(outFd);
        if (errFd >= 0) ::close(errFd);
    }
};

Process::Process(const ProcessRequest& request) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.deadline = std::chrono::steady_clock::now() + request.deadline;
    const int inFd = AnonymousFile(request.input);
    // With files instead of pipes, a child with much output never blocks waiting for a reader.
    s.outFd = AnonymousFile();
    s.errFd = AnonymousFile();
    // Everything the child needs is built before the fork.
    std::vector<std::string> args = request.args;
    std::vector<std::string> env = request.env ? *request.env : InheritedEnvironment();
    // Another thread may hold the heap lock at the fork, so the child must not allocate. These
    // arrays point into `args` and `env`, which have to outlive them.
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    const std::string cwd = request.cwd.string();
    const bool dropToNobody = request.asNobody && ::geteuid() == 0;
    // Returning with pid still -1 makes Started() false and Finish() give its default result;
    // State closes the output files.
    if (inFd < 0 || s.outFd < 0 || s.errFd < 0 || args.empty()) {
        if (inFd >= 0) ::close(inFd);
        return;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, so a kill at the deadline reaches its children
        ::dup2(inFd, 0);
        ::dup2(s.outFd, 1);
        ::dup2(s.errFd, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        // Groups and gid go before uid, because after setuid the process no longer has the right
        // to change them.
        if (dropToNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(inFd);
    if (pid < 0) return;
    ::setpgid(pid, pid);  // also here: no kill may come before the child's own call
    s.pid = pid;
}

Process::~Process() = default;
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

bool Process::Started() const { return state_ && state_->pid > 0; }

bool Process::Ended() {
    if (!Started()) return true;
    State& s = *state_;
    if (!s.ended) {
        pid_t w;
        while ((w = ::waitpid(s.pid, &s.status, WNOHANG)) < 0 && errno == EINTR) {
        }
        // waitpid gives 0 while the child runs. An error counts as ended too, so callers cannot
        // poll forever.
        s.ended = w == s.pid || w < 0;
    }
    return s.ended;
}

ProcessResult Process::Finish() {
    ProcessResult r;
    if (!Started()) return r;
    State& s = *state_;
    Backoff poll;
    // Ended() is asked before Overdue(), so a child that is already done is not reported as timed
    // out.
    while (!Ended()) {
        if (Overdue()) {
            r.timedOut = true;
            ::kill(-s.pid, SIGKILL);
            ::kill(s.pid, SIGKILL);
            while (::waitpid(s.pid, &s.status, 0) < 0 && errno == EINTR) {
            }
            s.ended = true;
            break;
        }
        poll.Wait();
    }
    // A child killed at the deadline gives 128 + 9 = 137.
    if (WIFEXITED(s.status)) r.exitCode = WEXITSTATUS(s.status);
    else if (WIFSIGNALED(s.status)) r.exitCode = 128 + WTERMSIG(s.status);
    r.out = ReadAll(s.outFd);
    r.err = ReadAll(s.errFd);
    return r;
}

ProcessResult Run(const ProcessRequest& request) { return Process(request).Finish(); }

bool Process::Overdue() const {
    return Started() && std::chrono::steady_clock::now() > state_->deadline;
}

std::size_t WaitForAny(std::vector<Process>& running) {
    Backoff poll;
    for (;;) {
        // The lowest ready index wins. A child that never started counts as ended, and a finished
        // one left in `running` would be returned again at once.
        for (std::size_t i = 0; i < running.size(); ++i)
            if (running[i].Ended() || running[i].Overdue()) return i;
        if (running.empty()) return 0;
        poll.Wait();
    }
}

}  // namespace support
