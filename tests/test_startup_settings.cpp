// StringsOps: the two one-character settings read at start, and the few
// constants whose values other code relies on.
#include <gtest/gtest.h>

#include <optional>

#include "StringsOps.h"
#include "SysUtils.h"
#include "reg_test_util.h"

// The store is this process's private one: test_registry_store.cpp registers
// regtest::FreshStoreEnvironment for the whole executable.

using namespace regtest::store;

using regtest::KeyExists;
using regtest::Put;

namespace {

const std::string kKey = "Software\\{4056D9DB-B121-4468-9493-85BC6330B4A7}";
const std::string kSubKey = kKey + "\\StringsOps";

std::string Sz(const std::string& text) { return text + '\0'; }

struct Value {
    const char* name;
    std::uint32_t type;
    std::string data;
};

struct SettingsCase {
    const char* name;
    std::vector<Value> values;  // written to the StringsOps sub-key first
    char separator;             // expected afterwards, also when raising
    char delimiter;             // expected afterwards; 0 when it is never assigned
    std::optional<std::string> error = std::nullopt;  // ERegistryException message
    const char* type = "";                            // the type it names beside
};

const SettingsCase kSettingsCases[] = {
    {"no key at all", {}, '|', '|'},
    {"sub-key without values", {{"Other", kRegSz, Sz("x")}}, '|', '|'},
    {"separator comma", {{"StringSeparater", kRegSz, Sz(",")}}, ',', '|'},
    {"delimiter of two characters", {{"StringDelimiter", kRegSz, Sz(";;")}}, '|', ';'},
    {"both set", {{"StringSeparater", kRegSz, Sz("#")}, {"StringDelimiter", kRegSz, Sz("~")}},
     '#', '~'},
    {"value names ignore case", {{"stringseparater", kRegSz, Sz(",")}}, ',', '|'},
    {"separator empty string", {{"StringSeparater", kRegSz, Sz("")}}, '|', '|'},
    {"separator begins with NUL", {{"StringSeparater", kRegSz, std::string("\0x\0", 3)}}, '|',
     '|'},
    {"expand sz is not expanded", {{"StringDelimiter", kRegExpandSz, Sz("%x")}}, '|', '%'},
    {"binary without data counts as empty", {{"StringSeparater", kRegBinary, ""}}, '|', '|'},
    // The first read has already assigned its setting when the second raises.
    {"delimiter dword after separator",
     {{"StringSeparater", kRegSz, Sz(",")}, {"StringDelimiter", kRegDword, std::string(4, '\5')}},
     ',', 0, "Invalid data type for 'StringDelimiter'", "REG_DWORD"},
    {"separator dword", {{"StringSeparater", kRegDword, std::string("\5\0\0\0", 4)}}, 0, 0,
     "Invalid data type for 'StringSeparater'", "REG_DWORD"},
    {"separator binary with data", {{"StringSeparater", kRegBinary, "\x2c"}}, 0, 0,
     "Invalid data type for 'StringSeparater'", "REG_BINARY"},
    {"delimiter multi sz", {{"StringDelimiter", kRegMultiSz, std::string("a\0\0", 3)}}, '|', 0,
     "Invalid data type for 'StringDelimiter'", "REG_MULTI_SZ"},
};

TEST(StartupSettings, InitRegistrySettingsReadsBothSettings) {
    for (const SettingsCase& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        regtest::RemoveKey(kKey);
        for (const Value& v : c.values) Put(kSubKey, v.name, v.type, v.data);
        TheSeparater = 0;
        TheDelimiter = 0;

        if (c.error) {
            try {
                InitRegistrySettings();
                ADD_FAILURE() << "no ERegistryException";
            } catch (const ERegistryException& e) {
                EXPECT_EQ(e.Message(), *c.error);
                // What the system's log names beside the message.
                EXPECT_EQ(e.KeyName(), "HKEY_CURRENT_USER\\" + kSubKey);
                EXPECT_EQ(*c.error, "Invalid data type for '" + e.ValueName() + "'");
                EXPECT_EQ(e.TypeName(), c.type);
            }
        } else {
            EXPECT_NO_THROW(InitRegistrySettings());
        }
        EXPECT_EQ(TheSeparater, c.separator);
        EXPECT_EQ(TheDelimiter, c.delimiter);

        // The key is there afterwards; the sub-key only when the row made it.
        EXPECT_TRUE(KeyExists(kKey));
        EXPECT_EQ(KeyExists(kSubKey), !c.values.empty());
    }
    regtest::RemoveKey(kKey);
    TheSeparater = 0;
    TheDelimiter = 0;
}

// A missing key is made empty: no values and no sub-key at all.
TEST(StartupSettings, MissingKeyIsMadeEmpty) {
    regtest::RemoveKey(kKey);
    InitRegistrySettings();
    Key k = 0;
    ASSERT_EQ(OpenKey(HKCU, kKey, kKeyRead, &k), Status::Ok);
    std::vector<std::string> subs;
    std::vector<ValueInfo> values;
    EXPECT_EQ(EnumSubKeys(k, &subs), Status::Ok);
    EXPECT_EQ(EnumValues(k, &values), Status::Ok);
    CloseKey(k);
    EXPECT_TRUE(subs.empty());
    EXPECT_TRUE(values.empty());
    regtest::RemoveKey(kKey);
    TheSeparater = 0;
    TheDelimiter = 0;
}

// The values other units depend on: the scrub job's tab, the settings'
// default, and the ordinals of Direction_Type.
TEST(StartupSettings, ConstantsOthersRelyOn) {
    static_assert(cTB == '\t');
    static_assert(cLine == '|');
    static_assert(dtNone == 0 && dtUp == 1 && dtCurrUp == 5 && dtBackward == 8 &&
                  dtPrevious == 10 && dtError == 11);
    static_assert(cEnter == 13 && cRtArrow == 39 && cLtArrow == 37);
    EXPECT_EQ(cNewLine, "\r\n");
    EXPECT_EQ(cEQS, " = ");
}

}  // namespace
