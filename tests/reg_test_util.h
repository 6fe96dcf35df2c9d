// Helpers for the registry tests: a private store per test process, child
// processes with their own environment, and store inspection.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Registry.h"
#include "support/process.h"
#include "support/scratch.h"

namespace regtest {

// The contract's types and codes, with the store's operations taking paths
// and names as text through the core's grammar:
//   using namespace regtest::store;  CreateKey(HKCU, "Software\\A", kKeyRead, &k)
namespace store {
using namespace regsvc;
using namespace registry;
}  // namespace store

// Points this process's store (and so every child's) at a fresh folder
// before the first registry call, so no test sees the real user's store.
class FreshStoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FDir.emplace("quillob-reg");
        setenv("HOME", (FDir->path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FDir->path() / "config").c_str(), 1);
    }
    void TearDown() override { FDir.reset(); }

private:
    std::optional<support::ScratchDir> FDir;
};

using RunResult = support::ProcessResult;
using EnvChanges = support::EnvChanges;

// Runs argv with this process's environment changed by `env`.
inline RunResult Run(const std::vector<std::string>& argv, const std::string& input = {},
                     const EnvChanges& env = {}, const std::string& cwd = {}) {
    return support::Run(
        {.args = argv, .env = support::InheritedEnvironment(env), .cwd = cwd, .input = input});
}

// The value as stored, or nullopt when the key or value is missing.
struct Stored {
    std::uint32_t type = 0;
    std::string data;
    bool operator==(const Stored&) const = default;
};
inline std::optional<Stored> StoredValue(const std::string& keyPath, const std::string& name) {
    regsvc::Key k = 0;
    if (registry::OpenKey(regsvc::HKCU, keyPath, regsvc::kKeyRead, &k) != regsvc::Status::Ok)
        return std::nullopt;
    Stored s;
    regsvc::Status rc = registry::QueryValue(k, name, &s.type, nullptr, &s.data);
    regsvc::CloseKey(k);
    if (rc != regsvc::Status::Ok) return std::nullopt;
    return s;
}

inline bool KeyExists(const std::string& keyPath) {
    regsvc::Key k = 0;
    if (registry::OpenKey(regsvc::HKCU, keyPath, regsvc::kKeyRead, &k) != regsvc::Status::Ok) return false;
    regsvc::CloseKey(k);
    return true;
}

// Writes a value, making the key; fails the test when that does not work.
inline void Put(const std::string& keyPath, const std::string& name, std::uint32_t type,
                const std::string& data) {
    regsvc::Key k = 0;
    ASSERT_EQ(registry::CreateKey(regsvc::HKCU, keyPath, regsvc::kKeyAllAccess, &k), regsvc::Status::Ok);
    EXPECT_EQ(registry::SetValue(k, name, type, data), regsvc::Status::Ok);
    regsvc::CloseKey(k);
}

inline void RemoveKey(const std::string& keyPath) { registry::DeleteKeyTree(regsvc::HKCU, keyPath); }

// "\\k" `n` times: a path `n` levels further down.
inline std::string Levels(int n) {
    std::string path;
    for (int i = 0; i < n; ++i) path += "\\k";
    return path;
}

}  // namespace regtest
