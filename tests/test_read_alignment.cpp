// Every buffer the real program hands to a read of its settings file or its
// input starts on a page. Some processors copy from the page cache into a
// buffer a few bytes past a page three times slower (ByteBuffer.h); others
// copy both alike, so a benchmark on them cannot see the loss, but this can:
// a seccomp filter hands each file call of the run to this process, which
// notes the buffer of each read. Linux only (x86-64 and AArch64).
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/files.h"
#include "fault_place.h"
#include "syscall_faults.h"

namespace {

using faulttest::IniWith;
using faulttest::Place;

constexpr std::uint64_t kPage = 4096;

bool IsRead(const std::string& call) { return call.rfind("read ", 0) == 0 || call.rfind("pread64 ", 0) == 0; }

TEST(ReadAlignment, EveryReadOfTheJobsFilesStartsOnAPage) {
    const std::string line = "The quick brown fox; jumps (over) the lazy dog?  {twice}\r\n";
    auto lines = [&](std::size_t bytes) {
        std::string s;
        while (s.size() < bytes) s += line;
        return s.substr(0, bytes);
    };
    struct Case {
        const char* name;
        std::string input;
        std::string iniTail;  // more settings: a settings file beyond one page
    } cases[] = {
        {"empty input", "", ""},
        {"one line", line, ""},
        {"100 KB, the benchmark's run", lines(100 * 1024), ""},
        {"600 KB: three of the job's read pieces", lines(600 * 1024), ""},
        {"a settings file of three pages", lines(5000), "[Notes]\n" + std::string(12000, 'n') + "=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        support::WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=100000\n") + c.iniTail);
        support::WriteBytes(p.Input(), c.input);
        faulttest::SyscallPlan plan{.folders = {p.app, p.data}, .record = true};
        const faulttest::SyscallRun r = faulttest::RunWithSyscallFault(p.Request(), plan);
        if (!r.supervised) GTEST_SKIP() << "no seccomp user notification here";
        ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
        int settingsReads = 0, inputReads = 0;
        for (std::size_t i = 0; i < r.calls.size(); ++i) {
            const std::string& call = r.calls[i];
            if (!IsRead(call)) continue;
            const std::string file = call.substr(call.find(' ') + 1);
            settingsReads += file == p.Ini().string();
            inputReads += file == p.Input().string();
            const std::uint64_t buffer = r.args[i][1];
            EXPECT_EQ(buffer % kPage, 0u) << call << ": buffer 0x" << std::hex << buffer << std::dec << ", "
                                          << buffer % kPage << " bytes past a page";
        }
        // The filter saw the reads at all: a silent recorder proves nothing.
        EXPECT_GE(settingsReads, 1);
        EXPECT_GE(inputReads, 1);
    }
}

}  // namespace
