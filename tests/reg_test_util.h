// Helpers for the registry tests: a private store per test process, child
// processes with their own environment, and store inspection.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "backend/RegistryStore.h"

extern char** environ;

namespace regtest {

inline std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillob-reg-XXXXXX";
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    return tmpl;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned Mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Points this process's store (and so every child's) at a fresh folder
// before the first registry call, so no test sees the real user's store.
class FreshStoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FDir = MakeTempDir();
        setenv("HOME", (FDir + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

private:
    std::string FDir;
};

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// A child's process id; its output goes to files read by Finish.
struct Child {
    pid_t pid = -1;
    std::string outFile, errFile, inFile;
};

inline Child Start(const std::vector<std::string>& argv, const std::string& input = {},
                   const EnvChanges& env = {}, const std::string& cwd = {}) {
    Child c;
    std::string dir = MakeTempDir();
    c.inFile = dir + "/in";
    c.outFile = dir + "/out";
    c.errFile = dir + "/err";
    WriteFile(c.inFile, input);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : env)
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value) envStrings.push_back(name + "=" + *value);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, c.inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, c.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, c.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    int rc = posix_spawn(&c.pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        c.pid = -1;
    }
    return c;
}

inline RunResult Finish(const Child& c, int status) {
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(c.outFile);
    r.err = ReadFile(c.errFile);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(c.inFile).parent_path(), ec);
    return r;
}

inline RunResult Run(const std::vector<std::string>& argv, const std::string& input = {},
                     const EnvChanges& env = {}, const std::string& cwd = {}) {
    Child c = Start(argv, input, env, cwd);
    if (c.pid < 0) return {};
    int status = 0;
    waitpid(c.pid, &status, 0);
    return Finish(c, status);
}

// The value as stored, or nullopt when the key or value is missing.
struct Stored {
    std::uint32_t type = 0;
    std::string data;
    bool operator==(const Stored&) const = default;
};
inline std::optional<Stored> StoredValue(const std::string& keyPath, const std::string& name) {
    regsvc::Key k = 0;
    if (regsvc::OpenKey(regsvc::HKCU, keyPath, regsvc::kKeyRead, &k) != regsvc::kOk)
        return std::nullopt;
    Stored s;
    long rc = regsvc::QueryValue(k, name, &s.type, nullptr, &s.data);
    regsvc::CloseKey(k);
    if (rc != regsvc::kOk) return std::nullopt;
    return s;
}

inline bool KeyExists(const std::string& keyPath) {
    regsvc::Key k = 0;
    if (regsvc::OpenKey(regsvc::HKCU, keyPath, regsvc::kKeyRead, &k) != regsvc::kOk) return false;
    regsvc::CloseKey(k);
    return true;
}

// Writes a value, making the key; fails the test when that does not work.
inline void Put(const std::string& keyPath, const std::string& name, std::uint32_t type,
                const std::string& data) {
    regsvc::Key k = 0;
    ASSERT_EQ(regsvc::CreateKey(regsvc::HKCU, keyPath, regsvc::kKeyAllAccess, &k), regsvc::kOk);
    EXPECT_EQ(regsvc::SetValue(k, name, type, data), regsvc::kOk);
    regsvc::CloseKey(k);
}

inline void RemoveKey(const std::string& keyPath) { regsvc::DeleteKeyTree(regsvc::HKCU, keyPath); }

// "\\k" `n` times: a path `n` levels further down.
inline std::string Levels(int n) {
    std::string path;
    for (int i = 0; i < n; ++i) path += "\\k";
    return path;
}

}  // namespace regtest
