// The bounded load against the whole load: on the same file both must give
// the same line count, joined length, kept text, shown rows, refusals and
// output after the job's cut, whatever the read size, for named and
// generated inputs and for files that change while they are read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Classes.h"
#include "Files.h"
#include "backend/Files.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"

using namespace std::string_literals;

namespace {

using namespace support;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// One way of loading and cutting, as the job does it.
struct LoadRun {
    int maxFileSize;       // the job's limit, any sign
    std::size_t keepRows;  // rows the box shows
    std::size_t readSize;  // bytes per read of the bounded load
    std::size_t maxLines = kNoLimit;

    std::size_t Kept() const { return maxFileSize > 0 ? static_cast<std::size_t>(maxFileSize) : 0; }
    std::string Describe() const {
        return "limit " + std::to_string(maxFileSize) + ", rows " + std::to_string(keepRows) +
               ", read size " + std::to_string(readSize) +
               (maxLines == kNoLimit ? "" : ", line limit " + std::to_string(maxLines));
    }
};

// The job's cut: counted on the joined text, signed.
void Cut(TStrings& list, const LoadRun& r) {
    if (static_cast<long long>(list.TextLength()) > r.maxFileSize) list.SetText(list.TextPrefix(r.Kept()));
}

struct Event {
    bool before;
    std::size_t count;
    bool operator==(const Event&) const = default;
};

class BoundedLoadTest : public ScratchTest {
protected:
    BoundedLoadTest() : ScratchTest("quillob-bounded") {}

    // Loads `file` both ways and compares everything the job and the list
    // box can see, then cuts both and compares the text, and with `save`
    // the saved output (durable saves are slow, so only where asked).
    void ExpectSameAsWhole(const std::string& file, const LoadRun& r, bool save = false) {
        SCOPED_TRACE(r.Describe());
        TStrings whole, bounded;
        std::vector<Event> wholeEvents, boundedEvents;
        Watch(whole, wholeEvents);
        Watch(bounded, boundedEvents);
        whole.SetCapacityLimit(r.maxLines);
        bounded.SetCapacityLimit(r.maxLines);

        const Caught wErr = CatchError([&] { whole.LoadFromFile(file); });
        const Caught bErr =
            CatchError([&] { bounded.LoadFromFileBounded(file, r.Kept(), r.keepRows, r.readSize); });
        EXPECT_EQ(bErr.klass, wErr.klass);
        EXPECT_EQ(bErr.message, wErr.message);
        EXPECT_EQ(boundedEvents, wholeEvents);

        ASSERT_EQ(bounded.Count(), whole.Count());
        ASSERT_EQ(bounded.TextLength(), whole.TextLength());
        const std::size_t kept = std::min(r.Kept(), whole.TextLength());
        EXPECT_TRUE(SameBytes(bounded.TextPrefix(kept), whole.TextPrefix(kept)));
        // Without a cut the job reads the whole text, so it must be there.
        if (whole.TextLength() <= r.Kept()) {
            EXPECT_TRUE(bounded.Whole());
        }
        for (std::size_t i = 0; i < whole.Count(); ++i) {
            const std::string_view shown = bounded[i], all = whole[i];
            ASSERT_TRUE(all.starts_with(shown)) << "row " << i;
            if (i < r.keepRows) {
                ASSERT_GE(shown.size(), std::min(all.size(), TStrings::kShownRowChars)) << "row " << i;
            }
        }
        if (!wErr.klass.empty()) return;  // the job ends here

        Cut(whole, r);
        Cut(bounded, r);
        ASSERT_TRUE(bounded.Whole());
        EXPECT_EQ(bounded.Count(), whole.Count());
        EXPECT_TRUE(SameBytes(bounded.Text(), whole.Text()));
        if (save) {
            // The scrub passes are a function of this text; what is saved
            // after setting it again is the job's output.
            whole.SetText(whole.Text());
            bounded.SetText(bounded.Text());
            whole.SaveToFile(Path("whole.out"));
            bounded.SaveToFile(Path("bounded.out"));
            EXPECT_TRUE(SameBytes(ReadBytes(Path("bounded.out")), ReadBytes(Path("whole.out"))));
        }
    }

    static void Watch(TStrings& list, std::vector<Event>& events) {
        list.OnChange = [&list, &events](bool before) { events.push_back({before, list.Count()}); };
    }
};

// Texts whose line ends, NULs and lengths sit at every kind of place.
const struct NamedText {
    const char* name;
    std::string bytes;
} kTexts[] = {
    {"empty file", ""},
    {"one line without end", "abcdef"},
    {"CR LF lines", "ab\r\ncd\r\n"},
    {"LF only", "x\nx\nx\nx\n"},
    {"CR only", "one\rtwo\r\rthree"},
    {"mixed ends", "a\nb\rd"},
    {"LF CR ends two lines", "a\n\rb"},
    {"CR CR LF ends two lines", "a\r\r\nb"},
    {"only CR LF", "\r\n"},
    {"empty lines", "\n\n\r\n\r\r\n\n"},
    {"NUL in a line", "ab\0cd\r\nef"s},
    {"NUL first", "\0abc\r\n"s},
    {"NUL after CR", "a\r\0\nb"s},
    {"16-bit text", "a\0b\0\r\0\n\0"s},
    {"high and control bytes", "\xe9t\xe9\t\x01\r\n\xff\x80 b"},
    {"spaces and scrubbed bytes", "a  b;c/d\\e?f\t(g){h}\"i\"\r\n{}\r\nx"},
};

TEST_F(BoundedLoadTest, NamedTextsMatchTheWholeLoadAtEveryLimitAndReadSize) {
    for (const NamedText& t : kTexts) {
        SCOPED_TRACE(t.name);
        WriteBytes(Path("in.txt"), t.bytes);
        TStrings probe;
        probe.LoadFromFile(Path("in.txt"));
        const int joined = static_cast<int>(probe.TextLength());
        const int size = static_cast<int>(t.bytes.size());
        for (int limit : {-5, -1, 0, 1, 2, 3, size - 1, size, size + 1, joined - 1, joined,
                          joined + 1, 100000})
            for (std::size_t readSize : {1, 2, 3, 4, 5, 7, 64, 65, 256 * 1024})
                for (std::size_t rows : {0, 1, 2, 4096})
                    ExpectSameAsWhole(Path("in.txt"), {limit, rows, readSize});
        for (int limit : {-1, 0, 3, 100000}) ExpectSameAsWhole(Path("in.txt"), {limit, 1, 3}, true);
    }
}

// Explicit results where a line or a line end straddles two reads, on the
// counting path (nothing kept) and on the keeping path (everything kept).
TEST_F(BoundedLoadTest, LinesAndLineEndsAcrossTwoReads) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t readSize;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR ends one read, LF starts the next", "ab\r\ncd", 3, {"ab", "cd"}},
        {"CR ends one read, CR starts the next", "ab\r\rcd", 3, {"ab", "", "cd"}},
        {"LF ends one read, CR starts the next", "ab\n\rcd", 3, {"ab", "", "cd"}},
        {"CR ends the last read", "ab\r", 3, {"ab"}},
        {"CR LF fills a read exactly", "a\r\nb", 3, {"a", "b"}},
        {"a line longer than a read", "abcdefghij\r\nk", 4, {"abcdefghij", "k"}},
        {"NUL starts a read", "abc\0def"s, 3, {"abc"}},
        {"NUL after a CR at a read's end", "ab\r\0\n"s, 3, {"ab"}},
        {"line end at every read", "\r\n\r\n\r\n", 2, {"", "", ""}},
        {"CR LF across 64-byte blocks", std::string(64, 'x') + "\r\n" + std::string(63, 'y') + "\r\n",
         65, {std::string(64, 'x'), std::string(63, 'y')}},
        {"CR ends a 64-byte block, LF starts the next", std::string(64, 'x') + "\r\ny", 130,
         {std::string(64, 'x'), "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("in.txt"), c.bytes);
        std::string joined;
        for (const std::string& l : c.lines) joined += l + "\r\n";
        for (std::size_t keep : {std::size_t{0}, std::size_t{1000}}) {
            SCOPED_TRACE("keep " + std::to_string(keep));
            TStrings list;
            list.LoadFromFileBounded(Path("in.txt"), keep, keep, c.readSize);
            EXPECT_EQ(list.Count(), c.lines.size());
            EXPECT_EQ(list.TextLength(), joined.size());
            EXPECT_EQ(list.Whole(), keep > 0 || joined.empty());
            if (keep > 0) {
                EXPECT_EQ(list.Text(), joined);
            }
            ExpectSameAsWhole(Path("in.txt"), {static_cast<int>(keep), keep, c.readSize});
        }
    }
}

// Random mixes of text, CR, LF and NUL, cut and read at random sizes.
TEST_F(BoundedLoadTest, GeneratedTextsMatchTheWholeLoad) {
    std::mt19937 rng(9);
    auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const char kBytes[] = {'a', 'b', ' ', '\t', '\xe9', '\r', '\n', '\r', '\n'};
    const std::size_t kReadSizes[] = {1, 2, 3, 5, 8, 63, 64, 65, 127, 128, 129, 200, 4096};
    const std::size_t kRows[] = {0, 1, 2, 3, 10, 4096};
    for (int round = 0; round < 2000; ++round) {
        std::string text(pick(700), 'a');
        for (char& c : text) c = kBytes[pick(sizeof kBytes)];
        if (!text.empty() && pick(4) == 0) text[pick(text.size())] = '\0';
        // A fresh file each round: rewriting one in place waits on the disk.
        std::filesystem::remove(Path("in.txt"));
        WriteBytes(Path("in.txt"), text);
        LoadRun r{static_cast<int>(pick(2 * text.size() + 10)) - 4, kRows[pick(std::size(kRows))],
              kReadSizes[pick(std::size(kReadSizes))]};
        if (pick(10) == 0) r.maxLines = pick(30);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) + " bytes");
        ExpectSameAsWhole(Path("in.txt"), r);
        if (HasFatalFailure() || HasFailure()) return;  // one clear failure, not thousands
    }
}

TEST_F(BoundedLoadTest, LimitsAroundTheJoinedLength) {
    // 3 lines, joined length 14; the cut lands in a line, between CR and
    // LF, right after LF, and past the end.
    WriteBytes(Path("in.txt"), "ab\ncdef\rgh");
    for (int limit : {std::numeric_limits<int>::min(), -1, 0, 1, 3, 4, 5, 13, 14, 15})
        ExpectSameAsWhole(Path("in.txt"), {limit, 1, 3});
}

// The bound itself: a long file keeps only its cut and its top rows.
TEST_F(BoundedLoadTest, KeepsOnlyTheCutAndTheTopRows) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::string(100, static_cast<char>('a' + i % 26)) + "\r\n";
    text += std::string(5000, 'z');  // a last row far longer than any box
    WriteBytes(Path("in.txt"), "\n" + std::string(5000, 'q') + "\n" + text);

    TStrings list;
    list.LoadFromFileBounded(Path("in.txt"), 3000, 3, 4096);
    EXPECT_FALSE(list.Whole());
    EXPECT_EQ(list.Count(), 20003u);
    EXPECT_EQ(list.TextLength(), 2 + 5002 + 20000 * 102 + 5002u);
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[1], std::string(2998, 'q'));  // a top row: the cut is further than the cap
    EXPECT_EQ(list[2], std::string(100, 'a'));  // a top row past the cut: whole, below the cap
    EXPECT_EQ(list[3], "");                     // neither cut nor top row
    EXPECT_EQ(list[20002], "");

    list.LoadFromFileBounded(Path("in.txt"), 1000, 2, 4096);
    EXPECT_EQ(list[1].size(), std::max<std::size_t>(998, TStrings::kShownRowChars));
    list.LoadFromFileBounded(Path("in.txt"), 10, 2, 4096);
    EXPECT_EQ(list[1], std::string(TStrings::kShownRowChars, 'q'));
    EXPECT_EQ(list.TextPrefix(10), "\r\n" + std::string(8, 'q'));
}

TEST_F(BoundedLoadTest, APartListRefusesWhatNeedsTheWholeText) {
    WriteBytes(Path("in.txt"), "one\r\ntwo\r\nthree\r\n");
    TStrings list;
    list.LoadFromFileBounded(Path("in.txt"), 4, 0);
    ASSERT_FALSE(list.Whole());
    EXPECT_EQ(list.TextPrefix(4), "one\r");
    for (auto [what, call] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"Text", [&] { (void)list.Text(); }},
             {"TextPrefix past the cut", [&] { (void)list.TextPrefix(5); }},
             {"SaveToFile", [&] { list.SaveToFile(Path("out.txt")); }},
             {"Add", [&] { list.Add("more"); }}}) {
        SCOPED_TRACE(what);
        Caught err = CatchError(call);
        EXPECT_EQ(err.klass, "EStringListError");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));

    // Every whole change makes it whole again.
    for (auto [what, change] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"Clear", [&] { list.Clear(); }},
             {"SetText", [&] { list.SetText("x"); }},
             {"LoadFromFile", [&] { list.LoadFromFile(Path("in.txt")); }},
             {"a bounded load with room", [&] { list.LoadFromFileBounded(Path("in.txt"), 100, 0); }}}) {
        SCOPED_TRACE(what);
        list.LoadFromFileBounded(Path("in.txt"), 4, 0);
        change();
        EXPECT_TRUE(list.Whole());
        EXPECT_EQ(list.TextLength(), list.Text().size());
        list.Add("more");
        EXPECT_EQ(list[list.Count() - 1], "more");
    }
}

TEST_F(BoundedLoadTest, OpenAndReadErrorsAreTheWholeLoads) {
    std::filesystem::create_directory(Path("folder"));
    std::vector<std::string> files = {Path("missing.txt"), Path("folder"), ""};
    // Opens as a plain file and fails on the first read (EIO).
    if (std::filesystem::exists("/proc/self/mem")) files.push_back("/proc/self/mem");
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        TStrings whole, bounded;
        whole.SetText("kept");
        bounded.SetText("kept");
        const Caught wErr = CatchError([&] { whole.LoadFromFile(f); });
        const Caught bErr = CatchError([&] { bounded.LoadFromFileBounded(f, 10, 10, 8); });
        EXPECT_FALSE(wErr.klass.empty());
        EXPECT_EQ(bErr.klass, wErr.klass);
        EXPECT_EQ(bErr.message, wErr.message);
        EXPECT_EQ(bounded.Text(), "kept\r\n");
    }
}

// Sets the read hook for one test and always unsets it.
class ReadHookGuard {
public:
    explicit ReadHookGuard(std::function<void(std::uint64_t)> hook) { BeforeFileRead = std::move(hook); }
    ~ReadHookGuard() { BeforeFileRead = nullptr; }
    ReadHookGuard(const ReadHookGuard&) = delete;
    ReadHookGuard& operator=(const ReadHookGuard&) = delete;
};

// A file that shrinks or grows between two reads: the load splits exactly
// the bytes its reads returned, as a whole load of those bytes would. Where
// share modes hold, nobody may write a file while it is read.
TEST_F(BoundedLoadTest, FileChangedBetweenTwoReads) {
    if (sys::Capabilities().ShareModes) GTEST_SKIP() << "a file being read cannot change here";
    const std::string text = "line one\r\nline two\r\nline three\r\nfour\r\nfive";  // 42 bytes
    const std::string more = "\nsix\r\nseven";
    const struct {
        const char* name;
        std::size_t newSize;  // npos: append `more`
        std::string seen;     // what the reads return
    } cases[] = {
        {"emptied", 0, text.substr(0, 16)},
        {"shrunk below what was read", 10, text.substr(0, 16)},
        {"shrunk to what was read", 16, text.substr(0, 16)},
        {"shrunk between CR and LF", 19, text.substr(0, 19)},
        {"shrunk after it", 25, text.substr(0, 25)},
        {"grown", std::string::npos, text + more},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStrings expected;
        expected.SetText(c.seen);
        for (std::size_t keep : {std::size_t{0}, std::size_t{5}, std::size_t{1000}}) {
            SCOPED_TRACE("keep " + std::to_string(keep));
            WriteBytes(Path("in.txt"), text);
            bool changed = false;
            ReadHookGuard hook([&](std::uint64_t offset) {
                if (offset < 16 || changed) return;
                changed = true;
                if (c.newSize == std::string::npos)
                    WriteBytes(Path("in.txt"), text + more);
                else
                    std::filesystem::resize_file(Path("in.txt"), c.newSize);
            });
            TStrings list;
            list.LoadFromFileBounded(Path("in.txt"), keep, 1, 8);
            ASSERT_TRUE(changed);
            EXPECT_EQ(list.Count(), expected.Count());
            EXPECT_EQ(list.TextLength(), expected.TextLength());
            const std::size_t n = std::min(keep, expected.TextLength());
            EXPECT_EQ(list.TextPrefix(n), expected.TextPrefix(n));
            if (list.Count() > 0) {
                EXPECT_TRUE(expected[0].starts_with(list[0]));
            }
        }
    }
}

}  // namespace

// --- the window kept answering during a long load ---------------------------------

namespace {

// A clock that each read moves on by the row's step.
std::chrono::steady_clock::time_point gNow;
std::chrono::steady_clock::time_point FakeNow() { return gNow; }

class ReadingPaceTest : public BoundedLoadTest {
protected:
    void TearDown() override {
        WhileReading = nullptr;
        BeforeFileRead = nullptr;
        ReadingClock = std::chrono::steady_clock::now;
        BoundedLoadTest::TearDown();
    }
};

// WhileReading runs between reads, once per 100 ms of reading however the
// reads fall, never before the first read; the load is the same with it.
TEST_F(ReadingPaceTest, WhileReadingComesEvery100msOfReadingOnly) {
    using std::chrono::milliseconds;
    struct Row {
        const char* name;
        milliseconds perRead;
        std::size_t readSize;
        std::vector<int> servedAfter;  // reads done at each call
    } rows[] = {
        {"fast reads: never", milliseconds(0), 100, {}},
        {"30 ms a read: after every fourth", milliseconds(30), 100, {4, 8}},
        {"100 ms a read: after each", milliseconds(100), 300, {1, 2, 3, 4}},
        {"a read of 250 ms: once, not twice", milliseconds(250), 600, {1, 2}},
    };
    WriteBytes(Path("in.txt"), std::string(1000, 'x'));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int reads = 0;
        std::vector<int> served;
        ReadingClock = FakeNow;
        BeforeFileRead = [&](std::uint64_t) {
            ++reads;
            gNow += r.perRead;
        };
        WhileReading = [&] { served.push_back(reads); };
        TStrings list;
        list.LoadFromFileBounded(Path("in.txt"), 10, 1, r.readSize);
        EXPECT_EQ(served, r.servedAfter);
        EXPECT_EQ(list.TextLength(), 1002u);
    }
}

}  // namespace
