// The box texts in a double-byte code page: a last character is judged by
// its first byte, and the title lowers single-byte letters only.
#include <gtest/gtest.h>

#include <string>

#include "Forms.h"
#include "dbcs_test_util.h"

namespace {

using namespace dbcstest;

TEST(DoubleByte, BoxTextJudgesTheLastCharacterByItsFirstByte) {
    struct Case {
        const char* name;
        std::string message, dbcsOut, sbcsOut;
    } cases[] = {
        {"second byte below the dot", "x\x81!", "x\x81!.", "x\x81!"},
        {"second byte is a dot", "x\x95.", "x\x95..", "x\x95."},
        {"lone lead byte at the end", "x\x95", "x\x95.", "x\x95."},
        {"single-byte dot after a double-byte character", "\x95\x40.", "\x95\x40.", "\x95\x40."},
        {"empty", "", "", ""},
    };
    for (const bool dbcs : {true, false}) {
        LeadBytesGuard guard(dbcs ? Cp932() : LeadByteSet());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dbcs ? " (cp932)" : " (single-byte)"));
            EXPECT_EQ(ErrorBoxText(c.message), dbcs ? c.dbcsOut : c.sbcsOut);
        }
    }
}

// Second bytes in the range of the capital letters are not lowered.
TEST(DoubleByte, TitleLowersSingleByteLettersOnly) {
    LeadBytesGuard guard(Cp932());
    EXPECT_EQ(TitleFromExeName("\x83" "A\x83" "BCD.EXE"), "\x83" "A\x83" "Bcd");
    EXPECT_EQ(TitleFromExeName("T\x83" "A.EXE"), "T\x83" "A");
    SetLeadBytes(LeadByteSet());
    EXPECT_EQ(TitleFromExeName("\x83" "A\x83" "BCD.EXE"), "\x83" "a\x83" "bcd");
}

}  // namespace
