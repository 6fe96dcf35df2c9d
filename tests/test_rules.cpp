// The window's and the application's rules that need no toolkit:
// placement, layout scale, the start-up show command, the screen's code
// page, the module order, the title and the box texts. Every build runs
// them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Forms.h"
#include "Quillob.h"
#include "System.h"

namespace {

// Half the free space goes on each side, in whole pixels, and a negative result is raised to 0.
// The window is 524 by 355 throughout. On 1920 by 1080, (1920 - 524) / 2 gives 698 and 725 / 2
// drops its half to give 362; on 400 by 300 both differences are negative, so the corner stays at
// 0, 0.
TEST(Placement, CentredOnTheDesktopNeverAboveOrLeftOfIt) {
    struct Row {
        const char* name;
        int deskW, deskH, left, top;
    };
    const Row rows[] = {
        {"full HD", 1920, 1080, 698, 362},
        {"odd remainder dropped", 1025, 356, 250, 0},
        {"desktop smaller than the window", 400, 300, 0, 0},
        {"two monitors side by side", 3840, 1080, 1658, 362},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto [left, top] = CenteredPosition(r.deskW, r.deskH, 524, 355);
        EXPECT_EQ(left, r.left);
        EXPECT_EQ(top, r.top);
    }
}

// The scale is the ratio of line heights, not of dpi values: at 120 dpi it is 16 / 13, about 1.23,
// and not 120 / 96. The dpi decides first whether to scale, so at the layout's own 96 a line
// height of 15 still gives exactly 1.0.
TEST(Placement, LayoutScaledOnlyOffItsOwnResolution) {
    struct Row {
        const char* name;
        int dpi, lineHeight;
        double scale;
    };
    const Row rows[] = {
        {"96 dpi keeps the layout", 96, 13, 1.0},
        {"96 dpi ignores another font's height", 96, 15, 1.0},
        {"120 dpi scales by the new line height", 120, 16, 16.0 / 13},
        {"144 dpi", 144, 19, 19.0 / 13},
        {"other dpi, same line height", 100, 13, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The layout's own values stay fixed at 96 dpi and line height 13; the rows vary the
        // screen's. The quotients are not exact in binary, so the comparison allows a few units in
        // the last place.
        EXPECT_DOUBLE_EQ(LayoutScale(96, r.dpi, 13, r.lineHeight), r.scale);
    }
}

TEST(Placement, StartupShowCommandDecidesTheFirstState) {
    struct Row {
        const char* name;
        uisvc::ShowCommand command;
        TShowState state;
    };
    using enum uisvc::ShowCommand;
    // Bare names here are show commands. The states keep their TShowState prefix because both
    // enumerations have a Maximized, a Minimized and a Normal. Of these eight commands two change
    // the first state, and the others, Hide included, start the window as Normal.
    const Row rows[] = {
        {"show maximised", Maximized, TShowState::Maximized},
        {"show minimised without activating", MinimizedNoActivate, TShowState::Minimized},
        {"nothing asked for", Default, TShowState::Normal},
        {"show normal", Normal, TShowState::Normal},
        {"show minimised, activated: not the one", Minimized, TShowState::Normal},
        {"show without activating", NoActivate, TShowState::Normal},
        {"show", Show, TShowState::Normal},
        {"hide", Hide, TShowState::Normal},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(StartupShowState(r.command), r.state);
    }
}

// --- the screen's text rule --------------------------------------------------------

TEST(ScreenText, Windows1252BothWays) {
    struct Row {
        const char* name;
        // A std::string carries its own length, which the control byte row needs: it starts with a
        // NUL, and a plain C string would end there and come out empty.
        std::string bytes;
        std::u16string text;
    };
    const Row rows[] = {
        {"ASCII", "C:\\a b.txt", u"C:\\a b.txt"},
        {"Latin-1 range as is", "\xA0\xE9\xFF", u"\u00A0\u00E9\u00FF"},
        {"euro sign and the 80..9F block", "\x80\x8A\x99\x9F", u"\u20AC\u0160\u2122\u0178"},
        {"unassigned bytes keep their C1 numbers", "\x81\x8D\x8F\x90\x9D",
         u"\u0081\u008D\u008F\u0090\u009D"},
        {"control bytes", std::string("\0\t\r\n", 4), std::u16string(u"\0\t\r\n", 4)},
        {"empty", "", u""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row must hold in both directions, so its two columns have to be exact inverses. A
        // character that turns into a question mark cannot stand in this table.
        EXPECT_EQ(Cp1252ToUtf16(r.bytes), r.text);
        EXPECT_EQ(Utf16ToCp1252(r.text), r.bytes);
    }
}

// One direction only, since the question mark has lost what it replaced. U+0080 fails because byte
// 80 belongs to the euro sign, while U+0152 does have a byte, 8C. The conversion works per UTF-16
// unit, so a character outside the basic plane gives two question marks.
TEST(ScreenText, WhatTheCodePageLacksBecomesAQuestionMark) {
    struct Row {
        const char* name;
        std::u16string text;
        std::string bytes;
    };
    const Row rows[] = {
        {"C1 control the euro sign took", u"\u0080", "?"},
        {"C1 control under a quotation mark", u"a\u0091b", "a?b"},
        {"Latin Extended-A", u"\u0100\u0152", "?\x8C"},
        {"replacement character", u"\uFFFD", "?"},
        {"surrogate pair, one per unit", u"\U0001F600", "??"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Utf16ToCp1252(r.text), r.bytes);
    }
}

TEST(ScreenText, EveryByteComesBackUnchanged) {
    std::string all;
    // The counter is an int because a char could not reach 256 to end the loop.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::u16string text = Cp1252ToUtf16(all);
    // 256 different characters prove that no two bytes share one. The five unassigned bytes must
    // therefore keep their own numbers instead of falling together on one replacement character.
    EXPECT_EQ(std::set<char16_t>(text.begin(), text.end()).size(), 256u);
    EXPECT_EQ(Utf16ToCp1252(text), all);
}

TEST(Units, ProgramStartsItsModulesInOrder) {
    std::vector<std::string> names;
    for (const TUnitInfo& u : QuillobUnits()) names.push_back(u.Name);
    // Comparing whole vectors checks order and count as well as names, so adding, removing or
    // moving a module means changing this list too.
    EXPECT_EQ(names, (std::vector<std::string>{"RegOps", "StringsOps", "IniOps", "ScrubOps"}));
}

// The title is the file name up to its first dot, with the first character kept and the rest in
// lower case. TOOL.V2.EXE therefore gives Tool, ab is not capitalised, and a name that begins with
// a dot leaves an empty title.
TEST(Title, FromTheExecutableName) {
    struct Row {
        const char* path;
        const char* title;
    };
    const Row rows[] = {
        {"/opt/q/Quillob", "Quillob"}, {"/opt/q/TOOL.V2", "Tool"},  {"TOOL.V2.EXE", "Tool"},
        {"/x/ab", "ab"},               {"/x/QUILLOB", "Quillob"},   {"/x/.hidden", ""},
        {"/x/mixed.Case.bin", "mixed"}, {"/x/9LIVES", "9lives"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TitleFromExeName(r.path, PathStyle::Posix), r.title) << r.path;
        // The same rows serve the Windows rule, with a drive put in front and the slashes turned.
        // The row without a directory becomes C:TOOL.V2.EXE, so the colon has to end the directory
        // part as a backslash does.
        std::string windows = std::string("C:") + r.path;
        for (char& c : windows)
            if (c == '/') c = '\\';
        EXPECT_EQ(TitleFromExeName(windows, PathStyle::Windows), r.title) << windows;
    }
}

TEST(BoxTexts, ExceptionBoxAndRunErrorBox) {
    EOutOfResources e("Not enough timers available");
    // The box names the class actually thrown and pads the address to eight upper-case hex digits.
    // A full stop is added to the message here, but not to one that already ends in it, as the
    // next check shows.
    EXPECT_EQ(ExceptionBoxText(e, "Quillob", 0x1A2B),
              "Exception EOutOfResources in module Quillob at 00001A2B.\r\n"
              "Not enough timers available.\r\n");
    EXPECT_EQ(ExceptionBoxText(Exception("done."), "Q", 0),
              "Exception Exception in module Q at 00000000.\r\ndone.\r\n");
    // The whole text is cut at 1023 characters, fixed words included, however long the message is.
    EXPECT_EQ(ExceptionBoxText(Exception(std::string(3000, 'x')), "Q", 0).size(), 1023u);
    EXPECT_EQ(RunErrorText(217, 0x45A2B0), "Runtime error 217 at 0045A2B0");
    // The error number is right-aligned in three places, so 5 gets two spaces of padding after the
    // usual one.
    EXPECT_EQ(RunErrorText(5, 0xABCDEF12), "Runtime error   5 at ABCDEF12");
}

// The run-time error box names no cause; the system's log adds one line
// that does, where the error knows it.
TEST(BoxTexts, StartupFailureDetailForTheLog) {
    struct Row {
        const char* name;
        // Each row throws its own error from a function, so the exception's real class reaches the
        // handler along with the fields only that class has.
        std::function<void()> raise;
        std::string detail;
    } rows[] = {
        {"a registry value of another type",
         [] {
             throw ERegistryException("Invalid data type for 'StringDelimiter'",
                                      "HKEY_CURRENT_USER\\Software\\{4056D9DB-B121-4468-9493-85BC6330B4A7}\\StringsOps",
                                      "StringDelimiter", "REG_DWORD");
         },
         "Invalid data type for 'StringDelimiter': the value StringDelimiter in "
         "HKEY_CURRENT_USER\\Software\\{4056D9DB-B121-4468-9493-85BC6330B4A7}\\StringsOps "
         "has the type REG_DWORD"},
        {"a registry error that knows no key",
         [] { throw ERegistryException("Invalid data type for 'x'"); }, ""},
        {"any other error", [] { throw EConvertError("'x' is not a valid integer value"); }, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.raise();
        } catch (const Exception& e) {
            // Catching by reference keeps the derived object whole; a copy as Exception would lose
            // the key, value and type that the detail is built from. An empty detail means there
            // is nothing to add to the log.
            EXPECT_EQ(StartupFailureDetail(e), r.detail);
        }
    }
}

// A session's window system that could not be had: one line, the reason
// trimmed as every OS text is, the package only when one would help.
TEST(BoxTexts, NoWindowLine) {
    struct Row {
        const char* name;
        std::string reason, package, line;
    } rows[] = {
        {"the plugin is missing", "wayland: Could not find the Qt platform plugin \"wayland\"", "qt6-wayland",
         "No window can be shown: wayland: Could not find the Qt platform plugin \"wayland\" "
         "(install the package qt6-wayland)"},
        {"no compositor: nothing to install", "wayland: Failed to create wl_display (No such file or directory)", "",
         "No window can be shown: wayland: Failed to create wl_display (No such file or directory)"},
        {"the system's line end goes", "wayland: gone.\r\n", "", "No window can be shown: wayland: gone"},
        {"no words at all", "", "qt6-wayland", "No window can be shown (install the package qt6-wayland)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both parts are optional: an empty reason drops its colon too, and an empty package drops
        // the whole bracket. Trimming takes the final full stop along with the line end, so
        // "gone.\r\n" ends as "gone".
        EXPECT_EQ(NoWindowText(r.reason, r.package), r.line);
    }
}

}  // namespace
