// TRegObj and the registry classes under it.
#include <gtest/gtest.h>

#include "RegOps.h"
#include "Registry.h"
#include "reg_test_util.h"
#include "support/registry_probe.h"

using namespace regtest::store;

using regtest::KeyExists;
using regtest::Put;

namespace {

// The name an object takes when its main section is left empty. With an empty base as well, the
// object lands on kKey, the key most tests here use.
const std::string kGuid = "{4056D9DB-B121-4468-9493-85BC6330B4A7}";
const std::string kKey = "Software\\" + kGuid;

// Registry strings are stored with their closing NUL counted in the data, so "1" takes two bytes.
std::string Sz(const std::string& text) { return text + '\0'; }

// Clears kKey before each test as well as after, so leftovers of a run that broke off cannot count
// as results. A test that stores outside kKey has to remove that key itself.
class RegObj : public ::testing::Test {
protected:
    void SetUp() override { regtest::RemoveKey(kKey); }
    void TearDown() override { regtest::RemoveKey(kKey); }
};

// Each empty argument gets its default independently of the others. The section set is the base
// followed directly by the main section, and it is also the file name and the key that the
// constructor opens or makes.
TEST_F(RegObj, ConstructorFillsInDefaults) {
    struct Case {
        const char* name;
        const char* main;
        const char* data;
        const char* base;
        std::string mainSection, dataSection, baseSection, sectionSet;
    } cases[] = {
        {"all empty", "", "", "", kGuid, "Data", "Software\\", kKey},
        {"only data", "", "StringsOps", "", kGuid, "StringsOps", "Software\\", kKey},
        {"all given", "App", "Prefs", "Software\\Maker\\", "App", "Prefs", "Software\\Maker\\",
         "Software\\Maker\\App"},
        // The base is used as given: no separator is added.
        {"base without backslash", "App", "", "Software\\Maker", "App", "Data",
         "Software\\Maker", "Software\\MakerApp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TRegObj obj(c.main, c.data, c.base);
            EXPECT_EQ(obj.SharedSection(), kGuid);
            EXPECT_EQ(obj.MainSection(), c.mainSection);
            EXPECT_EQ(obj.DataSection(), c.dataSection);
            EXPECT_EQ(obj.BaseSection(), c.baseSection);
            EXPECT_EQ(obj.SectionSet(), c.sectionSet);
            EXPECT_EQ(obj.FileName(), c.sectionSet);
            EXPECT_NE(TRegistryProbe::CurrentKey(obj.RegIniFile()), 0u);
            EXPECT_EQ(TRegistryProbe::Access(obj.RegIniFile()), kKeyAllAccess);
        }
        // Checked once the object is gone: the key its constructor made outlives it.
        EXPECT_TRUE(KeyExists(c.sectionSet));
        // The first two rows share kKey, so without this the second would find the key already
        // made. The later rows use keys that the fixture does not clear.
        regtest::RemoveKey(c.sectionSet);
    }
}

// Constructing the object makes the main key, but reading through a data sub-key that does not
// exist must fall back to the default without making it.
TEST_F(RegObj, MissingKeyIsMadeEmptyAndReadsGiveDefaults) {
    ASSERT_FALSE(KeyExists(kKey));
    {
        TRegObj obj("", "StringsOps", "");
        EXPECT_EQ(obj.GRD("StringSeparater", '|'), '|');
        EXPECT_EQ(obj.GRD("StringDelimiter", '|'), '|');
    }
    regsvc::Key k = 0;
    ASSERT_EQ(registry::OpenKey(regsvc::HKCU, kKey, kKeyRead, &k), regsvc::Status::Ok);
    std::vector<std::string> subKeys;
    std::vector<regsvc::ValueInfo> values;
    EXPECT_EQ(regsvc::EnumSubKeys(k, &subKeys), regsvc::Status::Ok);
    EXPECT_EQ(regsvc::EnumValues(k, &values), regsvc::Status::Ok);
    regsvc::CloseKey(k);
    EXPECT_TRUE(subKeys.empty()) << "the data sub-key must not be made";
    EXPECT_TRUE(values.empty());
}

// GRD gives the first character of the stored string, or the caller's default when there is none.
// A value of another type raises an error only if it holds data: binary without bytes gives the
// default, while binary holding a comma raises.
TEST_F(RegObj, GrdByStoredValue) {
    struct Case {
        const char* name;
        bool subKey;  // does the data sub-key exist?
        std::uint32_t type;
        std::string data;  // nothing stored when type is ~0u
        std::string askedName;
        // Not looked at in rows that expect an error.
        char result;
        const char* error;  // the ERegistryException message, when one is raised
    };
    // A marker of its own is needed because kRegNone is a real type that one of the rows stores.
    const std::uint32_t kNoValue = ~0u;
    const Case cases[] = {
        {"no data sub-key", false, kNoValue, "", "Sep", '|', nullptr},
        {"no value", true, kNoValue, "", "Sep", '|', nullptr},
        {"three letters", true, kRegSz, Sz("abc"), "Sep", 'a', nullptr},
        {"empty string", true, kRegSz, Sz(""), "Sep", '|', nullptr},
        {"string without data", true, kRegSz, "", "Sep", '|', nullptr},
        {"string beginning with NUL", true, kRegSz, std::string("\0bc\0", 4), "Sep", '|', nullptr},
        {"string without its NUL", true, kRegSz, "xy", "Sep", 'x', nullptr},
        {"byte above 127", true, kRegSz, Sz("\xE9t"), "Sep", '\xE9', nullptr},
        {"expand string unexpanded", true, kRegExpandSz, Sz("%HOME%"), "Sep", '%', nullptr},
        {"name in other case", true, kRegSz, Sz(";;"), "sEP", ';', nullptr},
        {"binary without data", true, kRegBinary, "", "Sep", '|', nullptr},
        {"none without data", true, kRegNone, "", "Sep", '|', nullptr},
        {"dword", true, kRegDword, std::string("\x2c\0\0\0", 4), "Sep", 0,
         "Invalid data type for 'Sep'"},
        {"binary with data", true, kRegBinary, ",", "Sep", 0, "Invalid data type for 'Sep'"},
        {"multi string", true, kRegMultiSz, std::string("a\0\0", 3), "Sep", 0,
         "Invalid data type for 'Sep'"},
        {"qword", true, kRegQword, std::string(8, '\0'), "Sep", 0, "Invalid data type for 'Sep'"},
        // The message names the value as asked for, not as stored.
        {"error names the asked spelling", true, kRegDword, std::string(4, '\0'), "SEP", 0,
         "Invalid data type for 'SEP'"},
    };
    const std::string section = kKey + "\\StringsOps";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from nothing, so it cannot see the sub-key or value of the row before.
        regtest::RemoveKey(kKey);
        // Made explicitly because the row without a value stores nothing that would bring the
        // sub-key into being.
        if (c.subKey) {
            regsvc::Key k = 0;
            ASSERT_EQ(registry::CreateKey(regsvc::HKCU, section, kKeyAllAccess, &k), regsvc::Status::Ok);
            regsvc::CloseKey(k);
        }
        if (c.type != kNoValue) Put(section, "Sep", c.type, c.data);

        TRegObj obj("", "StringsOps", "");
        // The value lies in a sub-key of the object's key. The handle is noted here to show that a
        // read leaves the object on its main key, even when it raises.
        const regsvc::Key before = TRegistryProbe::CurrentKey(obj.RegIniFile());
        if (c.error) {
            try {
                obj.GRD(c.askedName, '|');
                ADD_FAILURE() << "no error raised";
            } catch (const ERegistryException& e) {
                EXPECT_EQ(e.Message(), c.error);
            }
        } else {
            EXPECT_EQ(obj.GRD(c.askedName, '|'), c.result);
        }
        // Whatever happened, the object keeps its key and stays usable.
        EXPECT_EQ(TRegistryProbe::CurrentKey(obj.RegIniFile()), before);
        // A second read on the same object, which after an error row shows that the exception left
        // nothing half done.
        EXPECT_EQ(obj.GRD("NotThere", '#'), '#');
    }
}

// The data section is looked up at each read, not fixed by the constructor. Third does not exist,
// so the last read gives the default and not the value found under Second.
TEST_F(RegObj, ChangingDataSectionRedirectsReads) {
    Put(kKey + "\\First", "Sep", kRegSz, Sz(","));
    Put(kKey + "\\Second", "Sep", kRegSz, Sz(";"));
    TRegObj obj("", "First", "");
    EXPECT_EQ(obj.GRD("Sep", '|'), ',');
    obj.SetDataSection("Second");
    EXPECT_EQ(obj.DataSection(), "Second");
    EXPECT_EQ(obj.GRD("Sep", '|'), ';');
    obj.SetDataSection("Third");
    EXPECT_EQ(obj.GRD("Sep", '|'), '|');
}

// GRD goes through the virtual ReadString, so a subclass sees every read.
class SpyRegObj : public TRegObj {
public:
    SpyRegObj() : TRegObj("", "Spy", "") {}
    AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                          const AnsiString& defaultValue) override {
        // Noted before answering, with the default as received: GRD turns its character 'd' into
        // the string "d" for this call.
        calls.push_back(section + "|" + ident + "|" + defaultValue);
        return answer;
    }
    std::vector<std::string> calls;
    AnsiString answer;
};

TEST_F(RegObj, GrdReadsThroughTheVirtualReadString) {
    SpyRegObj spy;
    spy.answer = "xyz";
    EXPECT_EQ(spy.GRD("Name", 'd'), 'x');
    // The override ignores the default it is given and returns an empty string, so the 'q' below
    // must come from GRD itself.
    spy.answer = "";
    EXPECT_EQ(spy.GRD("Other", 'q'), 'q');
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"Spy|Name|d", "Spy|Other|q"}));
}

TEST_F(RegObj, KeylessObjectReadsFromTheHiveRoot) {
    // An empty path component makes the key impossible to open or make.
    Put("QuillobKeylessData", "Sep", kRegSz, Sz("z"));
    {
        TRegObj obj("Bad\\\\Name", "QuillobKeylessData", "");
        // Key 0 means that no key is open. The data section is then looked up directly under the
        // hive root, which is why the value was stored there and not under kKey.
        EXPECT_EQ(TRegistryProbe::CurrentKey(obj.RegIniFile()), 0u);
        EXPECT_EQ(obj.GRD("Sep", '|'), 'z');
        EXPECT_EQ(obj.GRD("Missing", '|'), '|');
    }
    // This key lies outside kKey, so TearDown would leave it behind.
    regtest::RemoveKey("QuillobKeylessData");
}

TEST_F(RegObj, RegistryIniFileWritesAndListsSections) {
    TRegistryIniFile ini(kKey);
    ini.WriteString("Sect", "b", "2");
    ini.WriteString("Sect", "a", "1");
    // Sections and names match without regard to case, so this overwrites b in Sect and adds no
    // third value. The stored spelling stays b.
    ini.WriteString("SECT", "B", "3");
    EXPECT_EQ(ini.ReadString("sect", "b", "?"), "3");
    EXPECT_EQ(regtest::StoredValue(kKey + "\\Sect", "b"), (regtest::Stored{kRegSz, Sz("3")}));

    TStrings names;
    names.Add("stale");
    ini.ReadSection("Sect", names);
    // The stale entry is gone, and the names come in the order they were first written, not
    // sorted. Overwriting b did not move it.
    EXPECT_EQ(names.Text(), "b\r\na\r\n");
    // A missing section still empties the list, and looking for it must not make its key.
    ini.ReadSection("Nowhere", names);
    EXPECT_EQ(names.Count(), 0u);
    EXPECT_FALSE(KeyExists(kKey + "\\Nowhere"));
}

// Walks down from kKey to A and then B, each relative to the key opened before, and finally jumps
// back with an absolute path.
TEST_F(RegObj, RegistryOpenKeyRelativeAndAbsolute) {
    Put(kKey + "\\A\\B", "v", kRegSz, Sz("1"));
    TRegistry reg(kKeyRead);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    ASSERT_TRUE(reg.OpenKey("A", false));
    EXPECT_EQ(TRegistryProbe::CurrentPath(reg), kKey + "\\A");
    const regsvc::Key a = TRegistryProbe::CurrentKey(reg);
    EXPECT_FALSE(reg.OpenKey("Missing", false));
    EXPECT_EQ(TRegistryProbe::CurrentKey(reg), a) << "a failed open keeps the current key";
    EXPECT_FALSE(reg.OpenKey("Missing", true)) << "KEY_READ may not make keys";
    // B exists only under A, so this also shows that the two failed opens left A current.
    ASSERT_TRUE(reg.OpenKey("B", false));
    TRegDataInfo info;
    ASSERT_TRUE(reg.GetDataInfo("V", info));
    EXPECT_EQ(info.RegData, kRegSz);
    EXPECT_EQ(info.DataSize, 2u);
    // A missing value gives -1 as its size, whereas reading its data below raises an error.
    EXPECT_EQ(reg.GetDataSize("nope"), -1);
    // The bytes come back raw whatever the type, so a string keeps its closing NUL.
    EXPECT_EQ(reg.ReadBinaryData("v"), Sz("1"));
    try {
        reg.ReadBinaryData("nope");
        ADD_FAILURE() << "no error raised";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to get data for 'nope'");
    }

    // The leading backslash makes the path start at the hive root and not under A\B. It is not
    // kept in the current path.
    ASSERT_TRUE(reg.OpenKey("\\" + kKey, false));
    EXPECT_EQ(TRegistryProbe::CurrentPath(reg), kKey);
    reg.CloseKey();
    EXPECT_EQ(TRegistryProbe::CurrentKey(reg), 0u);
    // With no key open the lookup answers false and raises nothing.
    EXPECT_FALSE(reg.ValueExists("v"));
}

}  // namespace
