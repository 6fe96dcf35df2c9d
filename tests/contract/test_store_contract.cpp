// The registry store of backend/RegistryStore.h, as a backend must keep it:
// keys and values below a test key of the current user, by names the core
// has already split and folded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "backend/RegistryStore.h"
#include "support/scratch.h"

using namespace std::string_literals;
using regsvc::Status;

namespace {

// The core's folding, done here by hand: ASCII letters in lower case.
regsvc::Name N(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return {text, folded};
}
std::vector<regsvc::Name> P(std::initializer_list<std::string> names) {
    std::vector<regsvc::Name> path;
    for (const std::string& n : names) path.push_back(N(n));
    return path;
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// A store of its own where the store is a file of the user's (POSIX): no
// test sees the real user's keys there. Windows keeps its one registry.
class PrivateStore : public ::testing::Environment {
public:
    void SetUp() override {
        dir_.emplace("quillob-contract-store");
        SetEnv("HOME", (dir_->path() / "home").string());
        SetEnv("XDG_CONFIG_HOME", (dir_->path() / "config").string());
    }
    void TearDown() override { dir_.reset(); }

private:
    std::optional<support::ScratchDir> dir_;
};
::testing::Environment* const kStore = ::testing::AddGlobalTestEnvironment(new PrivateStore);

const std::vector<regsvc::Name> kTop = P({"Software", "Quillob Contract Tests"});

class StoreContract : public ::testing::Test {
protected:
    void SetUp() override {
        regsvc::DeleteKeyTree(regsvc::HKCU, kTop);
        std::vector<regsvc::Name> path = kTop;
        path.push_back(N("Store"));
        ASSERT_EQ(regsvc::CreateKey(regsvc::HKCU, path, regsvc::kKeyAllAccess, &root_), Status::Ok);
    }
    void TearDown() override {
        for (regsvc::Key k : keys_) regsvc::CloseKey(k);
        regsvc::CloseKey(root_);
        EXPECT_EQ(regsvc::DeleteKeyTree(regsvc::HKCU, kTop), Status::Ok);
    }
    // A handle to `path` below the test key, closed with the test.
    regsvc::Key Open(std::initializer_list<std::string> path, std::uint32_t access) {
        regsvc::Key k = 0;
        EXPECT_EQ(regsvc::OpenKey(root_, P(path), access, &k), Status::Ok);
        keys_.push_back(k);
        return k;
    }

    regsvc::Key root_ = 0;
    std::vector<regsvc::Key> keys_;
};

TEST_F(StoreContract, EveryTypeRoundTrips) {
    struct Row {
        const char* name;
        std::uint32_t type;
        std::string data;
    } rows[] = {
        {"string", regsvc::kRegSz, "C:\\Data\\in.txt\0"s},
        {"code page bytes", regsvc::kRegSz, "\xe9t\xe9\0"s},
        {"empty string", regsvc::kRegSz, "\0"s},
        {"expandable", regsvc::kRegExpandSz, "%TEMP%\\x\0"s},
        {"multi string", regsvc::kRegMultiSz, "a\0b\0\0"s},
        {"dword", regsvc::kRegDword, "\xa0\x86\x01\x00"s},
        {"qword", regsvc::kRegQword, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"binary with NULs", regsvc::kRegBinary, "\0\xff\0\x01"s},
        {"empty binary", regsvc::kRegBinary, ""},
        {"none", regsvc::kRegNone, ""},
        {"large binary", regsvc::kRegBinary, std::string(100000, '\x5a')},
        {"", regsvc::kRegSz, "the unnamed value\0"s},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(regsvc::SetValue(root_, N(r.name), r.type, r.data), Status::Ok);
        std::uint32_t type = 0, size = 0;
        std::string data;
        ASSERT_EQ(regsvc::QueryValue(root_, N(r.name), &type, &size, &data), Status::Ok);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(size, r.data.size());
        EXPECT_TRUE(data == r.data);
        size = 0;
        EXPECT_EQ(regsvc::QueryValue(root_, N(r.name), &type, &size), Status::Ok);
        EXPECT_EQ(size, r.data.size());
    }
    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(root_, &values), Status::Ok);
    ASSERT_EQ(values.size(), std::size(rows));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const regsvc::ValueInfo& v) { return v.name == r.name; });
        ASSERT_NE(it, values.end());
        EXPECT_EQ(it->type, r.type);
        EXPECT_TRUE(it->data == r.data);
    }
}

TEST_F(StoreContract, NamesMatchByTheirFoldAndKeepTheirOwn) {
    regsvc::Key k = 0;
    bool created = false;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"Mixed"}), regsvc::kKeyAllAccess, &k, &created),
              Status::Ok);
    EXPECT_TRUE(created);
    regsvc::CloseKey(k);
    ASSERT_EQ(regsvc::CreateKey(root_, P({"mIXED"}), regsvc::kKeyAllAccess, &k, &created),
              Status::Ok);
    EXPECT_FALSE(created);
    ASSERT_EQ(regsvc::SetValue(k, N("FilePath"), regsvc::kRegSz, "x\0"s), Status::Ok);
    ASSERT_EQ(regsvc::SetValue(k, N("FILEPATH"), regsvc::kRegSz, "y\0"s), Status::Ok);
    std::string data;
    EXPECT_EQ(regsvc::QueryValue(k, N("filepath"), nullptr, nullptr, &data), Status::Ok);
    EXPECT_EQ(data, "y\0"s);
    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(k, &values), Status::Ok);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "FilePath");
    regsvc::CloseKey(k);

    std::vector<std::string> names;
    ASSERT_EQ(regsvc::EnumSubKeys(root_, &names), Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"Mixed"});
}

TEST_F(StoreContract, PathsOfSeveralNamesAndThePathOfNone) {
    regsvc::Key k = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"a", "b", "c"}), regsvc::kKeyAllAccess, &k), Status::Ok);
    regsvc::CloseKey(k);
    EXPECT_EQ(regsvc::OpenKey(root_, P({"A", "B", "C"}), regsvc::kKeyRead, &k), Status::Ok);
    regsvc::CloseKey(k);
    EXPECT_EQ(regsvc::OpenKey(root_, P({"a", "x"}), regsvc::kKeyRead, &k), Status::NotFound);
    EXPECT_EQ(k, 0u);
    // No names: the parent itself, as a handle of its own.
    ASSERT_EQ(regsvc::OpenKey(root_, {}, regsvc::kKeyRead, &k), Status::Ok);
    EXPECT_NE(k, 0u);
    EXPECT_NE(k, root_);
    std::vector<std::string> names;
    EXPECT_EQ(regsvc::EnumSubKeys(k, &names), Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    EXPECT_EQ(regsvc::CloseKey(k), Status::Ok);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, {}), Status::BadKey);
}

TEST_F(StoreContract, HandlesKeepTheirAccess) {
    ASSERT_EQ(regsvc::SetValue(root_, N("v"), regsvc::kRegSz, "x\0"s), Status::Ok);
    regsvc::Key reader = Open({}, regsvc::kKeyRead);
    regsvc::Key setter = Open({}, regsvc::kKeySetValue);
    EXPECT_EQ(regsvc::QueryValue(reader, N("v"), nullptr, nullptr), Status::Ok);
    EXPECT_EQ(regsvc::SetValue(reader, N("v"), regsvc::kRegSz, "y\0"s), Status::AccessDenied);
    EXPECT_EQ(regsvc::DeleteValue(reader, N("v")), Status::AccessDenied);
    EXPECT_EQ(regsvc::QueryValue(setter, N("v"), nullptr, nullptr), Status::AccessDenied);
    EXPECT_EQ(regsvc::EnumSubKeys(setter, nullptr), Status::AccessDenied);
    EXPECT_EQ(regsvc::SetValue(setter, N("v"), regsvc::kRegSz, "y\0"s), Status::Ok);
}

TEST_F(StoreContract, MissingAndDeleted) {
    regsvc::Key k = 0;
    EXPECT_EQ(regsvc::OpenKey(root_, P({"none"}), regsvc::kKeyRead, &k), Status::NotFound);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(regsvc::QueryValue(root_, N("none"), nullptr, nullptr), Status::NotFound);
    EXPECT_EQ(regsvc::DeleteValue(root_, N("none")), Status::NotFound);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, P({"none"})), Status::NotFound);
    EXPECT_EQ(regsvc::CloseKey(regsvc::HKCU), Status::Ok);  // the root stays open

    regsvc::Key deeper = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"gone", "deeper"}), regsvc::kKeyAllAccess, &deeper),
              Status::Ok);
    keys_.push_back(deeper);
    ASSERT_EQ(regsvc::SetValue(deeper, N("v"), regsvc::kRegDword, "\1\0\0\0"s), Status::Ok);
    regsvc::Key gone = Open({"gone"}, regsvc::kKeyAllAccess);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, P({"gone"})), Status::Ok);
    EXPECT_EQ(regsvc::QueryValue(deeper, N("v"), nullptr, nullptr), Status::BadKey);
    EXPECT_EQ(regsvc::SetValue(gone, N("w"), regsvc::kRegSz, "\0"s), Status::BadKey);
    EXPECT_EQ(regsvc::OpenKey(root_, P({"gone"}), regsvc::kKeyRead, &k), Status::NotFound);
}

TEST_F(StoreContract, KeysGoNoDeeperThan512Levels) {
    // The test key is three levels down; 509 more reach the deepest.
    std::vector<regsvc::Name> path;
    for (int i = 0; i < 509; ++i) path.push_back(N("k"));
    regsvc::Key deepest = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, path, regsvc::kKeyAllAccess, &deepest), Status::Ok);
    keys_.push_back(deepest);
    regsvc::Key k = 0;
    EXPECT_EQ(regsvc::CreateKey(deepest, P({"x"}), regsvc::kKeyAllAccess, &k), Status::BadKey);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(regsvc::OpenKey(deepest, P({"x"}), regsvc::kKeyRead, &k), Status::NotFound);
}

}  // namespace
