// The registry primitives on the real registry, below a test key of the
// current user that each test starts without.
#include "win_test_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Registry.h"
#include "System.h"

using namespace std::string_literals;

namespace {

const char kTestKey[] = "Software\\Quillob Tests\\Registry";

bool RunningUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

class Win32Registry : public ::testing::Test {
protected:
    void SetUp() override {
        registry::DeleteKeyTree(regsvc::HKCU, kTestKey);
        ASSERT_EQ(registry::CreateKey(regsvc::HKCU, kTestKey, regsvc::kKeyAllAccess, &root_), regsvc::Status::Ok);
    }
    void TearDown() override {
        regsvc::CloseKey(root_);
        EXPECT_EQ(registry::DeleteKeyTree(regsvc::HKCU, "Software\\Quillob Tests"), regsvc::Status::Ok);
    }
    // A handle to `path` below the test key, closed with the test.
    regsvc::Key Open(const std::string& path, std::uint32_t access) {
        regsvc::Key k = 0;
        EXPECT_EQ(registry::OpenKey(root_, path, access, &k), regsvc::Status::Ok) << path;
        keys_.push_back(k);
        return k;
    }
    ~Win32Registry() override {
        for (regsvc::Key k : keys_) regsvc::CloseKey(k);
    }

    regsvc::Key root_ = 0;
    std::vector<regsvc::Key> keys_;
};

TEST_F(Win32Registry, EveryTypeRoundTrips) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string data;
    } cases[] = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(registry::SetValue(root_, c.name, c.type, c.data), regsvc::Status::Ok);
        std::uint32_t type = 0, size = 0;
        std::string data;
        ASSERT_EQ(registry::QueryValue(root_, c.name, &type, &size, &data), regsvc::Status::Ok);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        EXPECT_TRUE(data == c.data);
        size = 0;
        EXPECT_EQ(registry::QueryValue(root_, c.name, &type, &size), regsvc::Status::Ok);
        EXPECT_EQ(size, c.data.size());
    }
    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(root_, &values), regsvc::Status::Ok);
    ASSERT_EQ(values.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const regsvc::ValueInfo& v) { return v.name == c.name; });
        ASSERT_NE(it, values.end());
        EXPECT_EQ(it->type, c.type);
        EXPECT_TRUE(it->data == c.data);
    }
}

TEST_F(Win32Registry, NamesMatchWithoutCaseAndKeepTheirOwn) {
    regsvc::Key k = 0;
    bool created = false;
    ASSERT_EQ(registry::CreateKey(root_, "Mixed", regsvc::kKeyAllAccess, &k, &created), regsvc::Status::Ok);
    EXPECT_TRUE(created);
    regsvc::CloseKey(k);
    ASSERT_EQ(registry::CreateKey(root_, "mIXED", regsvc::kKeyAllAccess, &k, &created), regsvc::Status::Ok);
    EXPECT_FALSE(created);
    ASSERT_EQ(registry::SetValue(k, "FilePath", regsvc::kRegSz, "x\0"s), regsvc::Status::Ok);
    std::string data;
    EXPECT_EQ(registry::QueryValue(k, "FILEPATH", nullptr, nullptr, &data), regsvc::Status::Ok);
    EXPECT_EQ(data, "x\0"s);
    regsvc::CloseKey(k);

    std::vector<std::string> names;
    ASSERT_EQ(regsvc::EnumSubKeys(root_, &names), regsvc::Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"Mixed"});
}

TEST_F(Win32Registry, PathRules) {
    struct Case {
        const char* name;
        std::string path;
        regsvc::Status result;
    } cases[] = {
        {"names the parent", "", regsvc::Status::Ok},
        {"one component", "a", regsvc::Status::Ok},
        {"trailing backslash", "b\\", regsvc::Status::Ok},
        {"nested", "c\\d\\e", regsvc::Status::Ok},
        {"longest name", std::string(255, 'n'), regsvc::Status::Ok},
        {"name too long", std::string(256, 'n'), regsvc::Status::BadKey},
        {"two trailing backslashes", "f\\\\", regsvc::Status::BadKey},
        {"empty component", "g\\\\h", regsvc::Status::BadKey},
        {"leading backslash", "\\i", regsvc::Status::BadKey},
        {"lone backslash", "\\", regsvc::Status::BadKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regsvc::Key k = 0;
        EXPECT_EQ(registry::CreateKey(root_, c.path, regsvc::kKeyAllAccess, &k), c.result);
        regsvc::CloseKey(k);
        EXPECT_EQ(registry::OpenKey(root_, c.path, regsvc::kKeyRead, &k), c.result);
        regsvc::CloseKey(k);
    }
    std::vector<std::string> names;
    ASSERT_EQ(regsvc::EnumSubKeys(root_, &names), regsvc::Status::Ok);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", std::string(255, 'n')}));
    EXPECT_EQ(registry::DeleteKeyTree(root_, ""), regsvc::Status::BadKey);
}

TEST_F(Win32Registry, HandlesKeepTheirAccess) {
    ASSERT_EQ(registry::SetValue(root_, "v", regsvc::kRegSz, "x\0"s), regsvc::Status::Ok);
    regsvc::Key reader = Open("", regsvc::kKeyRead);
    regsvc::Key setter = Open("", regsvc::kKeySetValue);
    regsvc::Key sub = 0;
    EXPECT_EQ(registry::QueryValue(reader, "v", nullptr, nullptr), regsvc::Status::Ok);
    EXPECT_EQ(registry::SetValue(reader, "v", regsvc::kRegSz, "y\0"s), regsvc::Status::AccessDenied);
    EXPECT_EQ(registry::DeleteValue(reader, "v"), regsvc::Status::AccessDenied);
    // Wine lets any handle make a sub-key; Windows asks for the right.
    if (!RunningUnderWine()) {
        EXPECT_EQ(registry::CreateKey(reader, "new", regsvc::kKeyAllAccess, &sub),
                  regsvc::Status::AccessDenied);
    }
    EXPECT_EQ(registry::QueryValue(setter, "v", nullptr, nullptr), regsvc::Status::AccessDenied);
    EXPECT_EQ(regsvc::EnumSubKeys(setter, nullptr), regsvc::Status::AccessDenied);
    EXPECT_EQ(registry::SetValue(setter, "v", regsvc::kRegSz, "y\0"s), regsvc::Status::Ok);
}

TEST_F(Win32Registry, MissingAndDeleted) {
    regsvc::Key k = 0;
    EXPECT_EQ(registry::OpenKey(root_, "none", regsvc::kKeyRead, &k), regsvc::Status::NotFound);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(registry::QueryValue(root_, "none", nullptr, nullptr), regsvc::Status::NotFound);
    EXPECT_EQ(registry::DeleteValue(root_, "none"), regsvc::Status::NotFound);
    EXPECT_EQ(registry::DeleteKeyTree(root_, "none"), regsvc::Status::NotFound);
    EXPECT_EQ(regsvc::CloseKey(regsvc::HKCU), regsvc::Status::Ok);

    regsvc::Key deeper = 0;
    ASSERT_EQ(registry::CreateKey(root_, "gone\\deeper", regsvc::kKeyAllAccess, &deeper), regsvc::Status::Ok);
    keys_.push_back(deeper);
    ASSERT_EQ(registry::SetValue(deeper, "v", regsvc::kRegDword, "\1\0\0\0"s), regsvc::Status::Ok);
    regsvc::Key gone = Open("gone", regsvc::kKeyAllAccess);
    EXPECT_EQ(registry::DeleteKeyTree(root_, "gone"), regsvc::Status::Ok);
    EXPECT_EQ(registry::QueryValue(deeper, "v", nullptr, nullptr), regsvc::Status::BadKey);
    EXPECT_EQ(registry::SetValue(gone, "w", regsvc::kRegSz, "\0"s), regsvc::Status::BadKey);
    EXPECT_EQ(registry::OpenKey(root_, "gone", regsvc::kKeyRead, &k), regsvc::Status::NotFound);
}

// A key named by one double-byte character whose second byte is a
// backslash is one key, not two.
TEST_F(Win32Registry, CodePage932KeyNamesKeepTheirSecondBytes) {
    if (!wintest::CodePage932()) GTEST_SKIP() << "not code page 932";
    const LeadByteSet old = LeadBytes();
    PrepareRunTime();
    regsvc::Key k = 0;
    EXPECT_EQ(registry::CreateKey(root_, "\x95\x5c\\", regsvc::kKeyAllAccess, &k), regsvc::Status::Ok);
    regsvc::CloseKey(k);
    std::vector<std::string> names;
    ASSERT_EQ(regsvc::EnumSubKeys(root_, &names), regsvc::Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"\x95\x5c"});
    SetLeadBytes(old);
}

// The registry classes of the core on the real registry.
TEST_F(Win32Registry, IniStyleAccessRoundTrips) {
    {
        TRegistryIniFile ini(std::string(kTestKey) + "\\App");
        ini.WriteString("FileLocation", "FilePath", "C:\\Data\\in.txt");
        EXPECT_EQ(ini.ReadString("FileLocation", "FilePath", "default"), "C:\\Data\\in.txt");
        EXPECT_EQ(ini.ReadString("FileLocation", "Missing", "default"), "default");
    }
    regsvc::Key k = Open("App\\FileLocation", regsvc::kKeyRead);
    std::uint32_t type = 0;
    std::string data;
    ASSERT_EQ(registry::QueryValue(k, "FilePath", &type, nullptr, &data), regsvc::Status::Ok);
    EXPECT_EQ(type, regsvc::kRegSz);
    EXPECT_EQ(data, "C:\\Data\\in.txt\0"s);
}

}  // namespace
