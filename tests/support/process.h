// Runs a program as a child process for a test: arguments, environment,
// start folder and standard input given; standard output and error captured
// whole. A run that outlives its deadline is killed together with every
// process it started, so a hang fails a test instead of blocking the suite.
//
//   support::ProcessRequest request{.args = {REG_EXE, "query", "HKCU\\Software"}};
//   request.env = support::InheritedEnvironment({{"XDG_CONFIG_HOME", dir}});
//   support::ProcessResult r = support::Run(request);
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
// This header is portable; each system has its own implementation
// (process_posix.cpp here).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// "NAME=value" entries, exactly what the child gets.
using Environment = std::vector<std::string>;
// NAME and its new value; nullopt removes NAME.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment with `changes` applied.
Environment InheritedEnvironment(const EnvChanges& changes = {});

constexpr std::chrono::seconds kDefaultDeadline{60};

struct ProcessRequest {
    std::vector<std::string> args{};   // args[0]: the program's path, not searched for
    std::optional<Environment> env{};  // nullopt: this process's own
    std::filesystem::path cwd{};       // empty: this process's current folder
    std::string input{};               // standard input; empty: end of file at once
    bool asNobody = false;             // when root, run as the user nobody (POSIX only)
    std::chrono::seconds deadline = kDefaultDeadline;
};

struct ProcessResult {
    int exitCode = -1;      // 128 + signal when killed by one; -1 when it never started
    bool timedOut = false;  // killed at the deadline
    std::string out, err;
};

// A started child. Finish() waits for it (killing it at the deadline);
// a Process dropped unfinished is killed and reaped.
class Process {
public:
    explicit Process(const ProcessRequest& request);
    ~Process();
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;

    bool Started() const;
    // True once the child has ended (never blocks); its result is then kept.
    bool Ended();
    // True once the deadline has passed.
    bool Overdue() const;
    ProcessResult Finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Start, then Finish; a program that cannot be started gives exitCode -1.
ProcessResult Run(const ProcessRequest& request);

// Blocks until one of `running` has ended or is overdue and returns its
// index; Finish() it next. 0 when `running` is empty.
std::size_t WaitForAny(std::vector<Process>& running);

}  // namespace support
