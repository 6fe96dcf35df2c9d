// The core's registry rules on the real registry, below a test key of the
// current user that each test starts without. The store's own rules are the
// conformance suite's (tests/contract).
#include "win_test_util.h"

#include <string>
#include <vector>

#include "Registry.h"
#include "System.h"

using namespace std::string_literals;

namespace {

const char kTestKey[] = "Software\\Quillob Tests\\Registry";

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
