// The line list: splitting, joining, capacity, change notification and
// whole-file loading and saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Classes.h"
#include "Files.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/os_codes.h"
#include "support/scratch.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using namespace support;

// Checks TStrings by comparing its lines, its joined text and its change events with expected
// values. LinesOf copies the lines out so that a whole list can be compared at once, and Joined
// builds the expected text without using the list. One table of splitting cases goes through both
// SetText and LoadFromFile, so the two ways in must split alike. The capacity tests look at what
// remains after a refusal, and the notification tests record each OnChange call together with the
// line count at that moment.
std::vector<std::string> LinesOf(const TStrings& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.Count(); ++i) out.emplace_back(list[i]);
    return out;
}

class LineFileTest : public ScratchTest {
protected:
    LineFileTest() : ScratchTest("quillob-lines") {}
};

// ---------------------------------------------------------------------------
// Splitting and joining

struct SplitCase {
    const char* name;
    // A std::string, since some rows carry a NUL with more bytes behind it.
    std::string text;
    std::vector<std::string> lines;
};

// CR LF together, a lone CR and a lone LF each end one line. An end closes a line and does not
// open the next, so text that finishes with one gains no empty line. In "a\r\r\nb" the first CR
// closes "a", the CR LF closes an empty line and "b" is left over: three lines. A NUL stops the
// splitting, and a line is kept before it only if it has bytes or an end of its own.
const SplitCase kSplitCases[] = {
    {"empty text", "", {}},
    {"one line without end", "abc", {"abc"}},
    {"trailing CR LF adds no empty line", "abc\r\n", {"abc"}},
    {"LF and CR each end a line", "a\nb\rd", {"a", "b", "d"}},
    {"LF CR ends two lines", "a\n\rb", {"a", "", "b"}},
    {"CR CR LF ends two lines", "a\r\r\nb", {"a", "", "b"}},
    {"lone CR LF", "\r\n", {""}},
    {"lone LF", "\n", {""}},
    {"lone CR", "\r", {""}},
    {"two LFs", "\n\n", {"", ""}},
    {"two CR LFs", "\r\n\r\n", {"", ""}},
    {"LF then CR LF", "\n\r\n", {"", ""}},
    {"trailing LF CR", "a\n\r", {"a", ""}},
    {"NUL ends the text", "ab\0cd\r\nef"s, {"ab"}},
    {"leading NUL", "\0abc"s, {}},
    {"NUL after a CR", "a\r\0b"s, {"a"}},
    {"NUL after the last line end", "a\r\n\0b\r\n"s, {"a"}},
    {"high bytes", "\xe9t\xe9\r\n\xff\x80", {"\xe9t\xe9", "\xff\x80"}},
    {"other control bytes stay", "\ta\x01\x1a\r\n", {"\ta\x01\x1a"}},
};

// The last line gets its CR LF as well, so "abc" comes back as "abc\r\n", while no lines give an
// empty text and one empty line gives "\r\n".
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

TEST(LineSplit, SetTextFollowsTheSplittingRule) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        TStrings list;
        list.SetText(c.text);
        EXPECT_EQ(LinesOf(list), c.lines);
        EXPECT_EQ(list.Text(), Joined(c.lines));
        // The length counts two bytes of line end per line: the lines "a", "b" and "d" make 9.
        EXPECT_EQ(list.TextLength(), Joined(c.lines).size());
    }
}

TEST_F(LineFileTest, LoadFromFileFollowsTheSplittingRule) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        // Each row writes the same file name again, so it must be written before the list loads
        // it.
        WriteBytes(Path("in.txt"), c.text);
        TStrings list;
        list.LoadFromFile(Path("in.txt"));
        EXPECT_EQ(LinesOf(list), c.lines);
    }
}

TEST(LineSplit, SetTextReplacesEarlierLines) {
    TStrings list;
    list.Add("old");
    list.Add("older");
    list.SetText("new\n");
    EXPECT_EQ(LinesOf(list), std::vector<std::string>{"new"});
    // Empty text means no lines at all, not one empty line.
    list.SetText("");
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Text(), "");
}

TEST(LineSplit, TextRoundTripKeepsEveryLine) {
    const std::vector<std::string> lines = {"", "a", "", "", "\xff\x80 b\t", " "};
    TStrings list;
    for (const std::string& l : lines) list.Add(l);
    const std::string text = list.Text();
    EXPECT_EQ(text, Joined(lines));

    TStrings again;
    // The round trip holds because no line here contains a CR, LF or NUL; such a line would be
    // split or cut short when the text is read back.
    again.SetText(text);
    EXPECT_EQ(LinesOf(again), lines);
    EXPECT_EQ(again.Text(), text);
}

TEST(LineSplit, AddAfterSetTextAppends) {
    TStrings list;
    list.SetText("a\r\nb");
    // The text before ended without a line end; the added line must still start on its own and not
    // run on from "b".
    list.Add("c");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\n");
}

// Cutting the joined text must give the same bytes as building it whole,
// at every position: inside a line, between CR and LF, past the end.
TEST(LineSplit, TextPrefixMatchesTheJoinedTextAtEveryCut) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"no lines", {}},
        {"one empty line", {""}},
        {"mixed lines", {"ab", "", "c\xe9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStrings list;
        for (const std::string& l : c.lines) list.Add(l);
        const std::string text = list.Text();
        ASSERT_EQ(list.TextLength(), text.size());
        // For the mixed lines the text is "ab", an empty line and two more bytes, 10 bytes with
        // the line ends, so the cuts run from 0 to 12. Cut 3 falls between a CR and its LF. The
        // last two lie past the end, where substr simply returns the whole text.
        for (std::size_t n = 0; n <= text.size() + 2; ++n) {
            SCOPED_TRACE("cut at " + std::to_string(n));
            EXPECT_EQ(list.TextPrefix(n), text.substr(0, n));
        }
    }
}

// ---------------------------------------------------------------------------
// Capacity

TEST(LineCapacity, AddRefusesBeyondTheLimit) {
    TStrings list;
    list.SetCapacityLimit(2);
    list.Add("a");
    list.Add("b");
    Caught err = CatchError([&] { list.Add("c"); });
    EXPECT_EQ(err.klass, "EStringListError");
    EXPECT_EQ(err.message, "Unable to insert a line");
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
}

TEST(LineCapacity, ZeroLimitRefusesEveryLine) {
    TStrings list;
    list.SetCapacityLimit(0);
    EXPECT_EQ(CatchError([&] { list.Add(""); }).klass, "EStringListError");
    // Empty text holds no line, so even a limit of zero accepts it, while Add("") above asks for
    // room for one empty line.
    EXPECT_EQ(CatchError([&] { list.SetText(""); }).klass, "");
    EXPECT_EQ(CatchError([&] { list.SetText("x"); }).klass, "EStringListError");
    EXPECT_EQ(list.Count(), 0u);
}

TEST(LineCapacity, SetTextUpToTheLimitFitsAndOneMoreIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        // The limit counts lines and not line ends: "1\n2" is two lines and fits, "1\n2\n\n" is
        // three, the last one empty, and does not.
        bool fits;
    } cases[] = {
        {"exactly the limit", "1\n2\n", true},
        {"limit without last line end", "1\n2", true},
        {"empty lines count", "\n\n", true},
        {"one line more", "1\n2\n3\n", false},
        {"one empty line more", "1\n2\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStrings list;
        list.SetCapacityLimit(2);
        Caught err = CatchError([&] { list.SetText(c.text); });
        if (c.fits) {
            EXPECT_EQ(err.klass, "");
            EXPECT_EQ(list.Count(), 2u);
        } else {
            EXPECT_EQ(err.klass, "EStringListError");
            EXPECT_EQ(err.message, "Unable to insert a line");
            // What got in stays consistent and usable.
            EXPECT_LE(list.Count(), 2u);
            // How many lines got in before the refusal is left open; the length, the text and the
            // single lines must agree whatever the number.
            EXPECT_EQ(list.TextLength(), list.Text().size());
            EXPECT_EQ(list.Text(), Joined(LinesOf(list)));
        }
    }
}

TEST_F(LineFileTest, LoadBeyondTheLimitIsRefused) {
    WriteBytes(Path("big.txt"), "one\r\ntwo\r\nthree\r\n");
    TStrings list;
    list.SetCapacityLimit(2);
    Caught err = CatchError([&] { list.LoadFromFile(Path("big.txt")); });
    EXPECT_EQ(err.klass, "EStringListError");
    EXPECT_EQ(err.message, "Unable to insert a line");
    EXPECT_LE(list.Count(), 2u);
    // Whatever was kept must be the first lines of the file, in order; the loop accepts none, one
    // or two of them.
    for (std::size_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], i == 0 ? "one" : "two");
    // A refused load must not leave the list stuck: after a Clear there is room under the limit
    // again.
    list.Clear();
    list.Add("x");
    EXPECT_EQ(list.Text(), "x\r\n");
}

// ---------------------------------------------------------------------------
// Change notification: one "before" and one "after" per whole change, and
// the "after" already sees every line.

class LineChangeTest : public LineFileTest {
protected:
    struct Event {
        bool before;
        std::size_t count;
        // Lets EXPECT_EQ compare whole vectors of events.
        bool operator==(const Event&) const = default;
    };
    // The callback holds the list by reference and reads its count at each call, which is how an
    // event can tell the old state from the new. The list has to stay where it is while it is
    // watched, and the fixture must outlive the calls.
    void Watch(TStrings& list) {
        list.OnChange = [this, &list](bool before) { events_.push_back({before, list.Count()}); };
    }
    std::vector<Event> events_;
};

TEST_F(LineChangeTest, EachWholeChangeNotifiesOnceAroundIt) {
    WriteBytes(Path("in.txt"), "a\nb\nc\nd\n");
    TStrings list;
    list.SetText("x");
    // Set after the first SetText, so that call leaves no event.
    Watch(list);

    list.SetText("1\n2\n3");
    // Three lines still make a single pair. The first event sees the one old line, so it comes
    // before the list is emptied.
    EXPECT_EQ(events_, (std::vector<Event>{{true, 1}, {false, 3}}));

    events_.clear();
    list.LoadFromFile(Path("in.txt"));
    EXPECT_EQ(events_, (std::vector<Event>{{true, 3}, {false, 4}}));

    events_.clear();
    list.Add("e");
    EXPECT_EQ(events_, (std::vector<Event>{{true, 4}, {false, 5}}));

    events_.clear();
    list.Clear();
    EXPECT_EQ(events_, (std::vector<Event>{{true, 5}, {false, 0}}));
}

TEST_F(LineChangeTest, RefusedChangesStayBalanced) {
    TStrings list;
    list.SetCapacityLimit(1);
    list.Add("a");
    Watch(list);

    // Refused before anything changed: no notification at all.
    EXPECT_EQ(CatchError([&] { list.Add("b"); }).klass, "EStringListError");
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(CatchError([&] { list.LoadFromFile(Path("missing.txt")); }).klass, "EFOpenError");
    EXPECT_TRUE(events_.empty());

    // Refused part-way: every "before" still gets its "after".
    EXPECT_EQ(CatchError([&] { list.SetText("1\n2\n"); }).klass, "EStringListError");
    // The events are indexed below, so a wrong number must stop the test here. Their counts are
    // not compared, because a refused SetText may have let some lines in.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_TRUE(events_[0].before);
    EXPECT_FALSE(events_[1].before);
}

// Several whole changes in one update notify once, around all of them, and
// the "after" sees the last change's lines; a failure inside still closes
// the update, so the view is never left waiting.
TEST_F(LineChangeTest, AnUpdateNotifiesOnceAroundAllItsChanges) {
    WriteBytes(Path("in.txt"), "a\nb\nc\nd\n");
    struct Case {
        const char* name;
        // A std::function, because some rows capture the fixture to reach its folder and others
        // capture nothing.
        std::function<void(TStrings&)> inside;
        std::vector<Event> events;
        const char* raises;  // nullptr: none
    } cases[] = {
        {"load, cut and set as the job does",
         [&](TStrings& l) {
             l.LoadFromFile(Path("in.txt"));
             // The loaded text is "a", "b", "c", "d" with CR LF ends; its first 5 bytes stop after
             // the CR behind "b", so this sets two lines. The counts 4 and 2 in between must not
             // show up in the events.
             l.SetText(l.TextPrefix(5));
             l.SetText("1\n2\n3\n");
         },
         {{true, 1}, {false, 3}}, nullptr},
        {"nested updates: only the outermost pair",
         [](TStrings& l) {
             // Closes before the outer update does, and must not notify when it closes.
             TStringsUpdate inner(l);
             l.Add("y");
             l.Clear();
         },
         {{true, 1}, {false, 0}}, nullptr},
        {"no change inside: one pair all the same", [](TStrings&) {}, {{true, 1}, {false, 1}}, nullptr},
        {"a failed load inside still closes it",
         [&](TStrings& l) {
             l.SetText("p\nq\n");
             // The failed load leaves the two lines just set, which is why the closing event
             // expects 2.
             l.LoadFromFile(Path("missing.txt"));
         },
         {{true, 1}, {false, 2}}, "EFOpenError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStrings list;
        list.SetText("x");
        events_.clear();
        Watch(list);
        const auto run = [&] {
            // The update closes when this object leaves its scope, also when an exception passes
            // through. Being local to the lambda, it has closed before the events are compared.
            TStringsUpdate update(list);
            c.inside(list);
        };
        if (c.raises) {
            EXPECT_EQ(CatchError(run).klass, c.raises);
        } else {
            run();
        }
        EXPECT_EQ(events_, c.events);
        // Closed: the next change notifies on its own again.
        events_.clear();
        list.Add("z");
        EXPECT_EQ(events_.size(), 2u);
    }
}

// ---------------------------------------------------------------------------
// Whole-file loading and saving

TEST_F(LineFileTest, SaveWritesTheJoinedTextExactly) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string bytes;
    } cases[] = {
        {"no lines gives an empty file", {}, ""},
        {"one empty line", {""}, "\r\n"},
        {"high and control bytes", {"a", "", "\xff\x80 b\t"}, "a\r\n\r\n\xff\x80 b\t\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A longer old file must not leave a tail behind.
        WriteBytes(Path("out.txt"), std::string(100, 'z'));
        TStrings list;
        for (const std::string& l : c.lines) list.Add(l);
        list.SaveToFile(Path("out.txt"));
        ASSERT_TRUE(fs::exists(Path("out.txt")));
        EXPECT_EQ(ReadBytes(Path("out.txt")), c.bytes);
    }
}

TEST_F(LineFileTest, EveryOtherByteValueLoadsAndSavesUnchanged) {
    std::string line;
    // NUL would end the text, and CR and LF would split the line; the other 253 values have to
    // pass through unchanged.
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n') line += static_cast<char>(b);
    // The second line has no end in the file but gets one when saved, so the output is two bytes
    // longer than the input.
    WriteBytes(Path("in.txt"), line + "\r\n" + line);

    TStrings list;
    list.LoadFromFile(Path("in.txt"));
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{line, line}));
    list.SaveToFile(Path("out.txt"));
    EXPECT_EQ(ReadBytes(Path("out.txt")), line + "\r\n" + line + "\r\n");
}

TEST_F(LineFileTest, LoadFromFileErrorsNameTheFullPath) {
    ASSERT_TRUE(fs::create_directory(Path("folder")));
    // An ordinary file, used below as if it were a folder to bring out the system's error for
    // that.
    WriteBytes(Path("plain"), "x");
    struct Case {
        const char* name;
        std::string file;
        int code;  // the OS's, whose words end the message
    } cases[] = {
        {"missing file", Path("missing.txt"), oscode::kNoFile},
        {"missing folder", Path("nofolder/x.txt"), oscode::kNoFolder},
        {"a directory", Path("folder"), oscode::kFolderOpened},
        {"a file used as folder", Path("plain/x.txt"), oscode::kNotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStrings list;
        list.Add("kept");
        Caught err = CatchError([&] { list.LoadFromFile(c.file); });
        EXPECT_EQ(err.klass, "EFOpenError");
        EXPECT_EQ(err.message, "Cannot open file \"" + c.file + "\". " + SysErrorMessage(c.code));
        // A file that cannot be opened must not cost the list its old lines.
        EXPECT_EQ(LinesOf(list), std::vector<std::string>{"kept"});
    }
}

TEST_F(LineFileTest, RelativeNameIsReportedAgainstTheCurrentDirectory) {
    CwdGuard cwd(dir_);
    // Taken once the guard is in place, and from the system rather than dir_, because the two can
    // spell the folder differently, for example through a symbolic link.
    const std::string here = fs::current_path().string();
    TStrings list;
    Caught err = CatchError([&] { list.LoadFromFile("missing.txt"); });
    EXPECT_EQ(err.klass, "EFOpenError");
    EXPECT_EQ(err.message, "Cannot open file \"" + here + kDelimiter + "missing.txt\". " +
                               SysErrorMessage(oscode::kNoFile));
}

}  // namespace
