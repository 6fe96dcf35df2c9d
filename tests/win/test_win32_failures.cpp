// Failures a Windows user can find: every failure the program reports also
// goes to the Application event log, and a log that refuses changes nothing.
#include "win_test_util.h"

#include <string>
#include <vector>

#include "EventLog.h"
#include "System.h"
#include "backend/Process.h"

namespace {

struct Event {
    std::wstring source, text;
};
std::vector<Event> gEvents;
bool gLogWorks = true;

bool Recorded(const std::wstring& source, const std::wstring& text) {
    gEvents.push_back({source, text});
    return gLogWorks;
}

class Win32EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        gEvents.clear();
        gLogWorks = true;
        saved_ = win32::WriteEvent;
        win32::WriteEvent = Recorded;
    }
    void TearDown() override { win32::WriteEvent = saved_; }

private:
    bool (*saved_)(const std::wstring&, const std::wstring&) = nullptr;
};

TEST_F(Win32EventLog, EachReportedFailureIsOneEventOfTheProgram) {
    struct Row {
        const char* name;
        std::string reported;
        std::wstring logged;
    } rows[] = {
        {"the job's line", "Cannot open file \"C:\\in.txt\". Access is denied",
         L"Cannot open file \"C:\\in.txt\". Access is denied"},
        {"a box written instead of shown", "Error\nRuntime error 217 at 0045A2B0",
         L"Error\r\nRuntime error 217 at 0045A2B0"},
        {"ANSI text", "Cannot open file \"C:\\Donn\xE9" "es\\x.txt\"",
         L"Cannot open file \"C:\\Donn\u00E9es\\x.txt\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (GetACP() != 1252 && r.logged.find(L'\u00E9') != std::wstring::npos) continue;
        gEvents.clear();
        ReportFailure(r.reported, false);
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].source, L"Quillob");
        EXPECT_TRUE(gEvents[0].text == r.logged);
    }
}

// A log that cannot be written: nothing raised, nothing else changed.
TEST_F(Win32EventLog, ALogThatRefusesIsPassedOver) {
    gLogWorks = false;
    const int exitCode = ExitCode;
    ReportFailure("Stream write error", false);
    EXPECT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(ExitCode, exitCode);
}

// The system's own log, as the program meets it: no source registered.
TEST(Win32EventLogItself, TakesAnEventFromAnUnregisteredSource) {
    EXPECT_TRUE(win32::WriteEvent(L"QuillobTest", L"a failure line"));
    sys::ReportFailure("QuillobTest", std::string(70000, 'x'));  // too long: passed over
}

}  // namespace
