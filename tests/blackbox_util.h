// Helpers shared by the tests that run the real program as a child process:
// whole file bytes, a scratch folder, a clean environment and a run that is
// killed when it hangs. Targets that include this define QUILLOB_EXE.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bbtest {

constexpr uid_t kNobody = 65534;
constexpr auto kKillAfter = std::chrono::seconds(30);  // a hang fails, it never blocks

inline std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << p;
}

// A new folder under the system's temporary folder, by its canonical name:
// the program reports paths as the kernel sees them.
inline std::filesystem::path MakeScratchRoot(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::canonical(tmpl);
}

// A copy of the program under test, so each run has its own folder.
inline void CopyProgram(const std::filesystem::path& to) {
    std::filesystem::copy_file(QUILLOB_EXE, to);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

// Nothing of the caller's: no display, no toolkit platform, no store; only
// PATH is passed on. The toolkit's runtime folder stays inside `home`.
inline std::vector<std::string> CleanEnvironment(const std::filesystem::path& home) {
    std::vector<std::string> env{"HOME=" + home.string(),
                                 "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "XDG_RUNTIME_DIR=" + (home / "run").string()};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

struct RunResult {
    int exitCode = -1;  // 128 + signal when killed by one
    bool timedOut = false;
    std::string out, err;
};

// Runs args[0] with exactly `env`, from `cwd`, stdin empty; stdout and stderr
// go through files in `ioDir`. With `unprivileged` a root caller runs it as
// nobody.
inline RunResult Run(std::vector<std::string> args, const std::vector<std::string>& env,
                     const std::filesystem::path& cwd, const std::filesystem::path& ioDir,
                     bool unprivileged = false) {
    RunResult r;
    const std::filesystem::path outPath = ioDir / "stdout", errPath = ioDir / "stderr";
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool dropToNobody = unprivileged && ::geteuid() == 0;

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, so a timeout kills its children too
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (dropToNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    ::close(inFd);
    if (pid < 0) return r;
    ::setpgid(pid, pid);

    const auto deadline = std::chrono::steady_clock::now() + kKillAfter;
    int st = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (w < 0) return r;
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(st)) r.exitCode = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.exitCode = 128 + WTERMSIG(st);
    r.out = ReadBytes(outPath);
    r.err = ReadBytes(errPath);
    return r;
}

}  // namespace bbtest
