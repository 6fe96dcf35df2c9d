// Helpers of the Windows tests: the system's own error texts, the code page
// and a program that holds a file open. Scratch folders and whole-file bytes
// are the shared ones (support/scratch.h, support/files.h).
#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wintest {

// FormatMessage's words for `code`, without the trailing blanks and period,
// asked here rather than trusted to the code under test.
inline std::string SystemText(DWORD code) {
    char buf[1024];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) <= 32 || s.back() == '.'))
        s.pop_back();
    return s;
}

// True when the system code page is 932, the double-byte one the tests
// know. ctest runs the CodePage932 tests once more with LC_ALL=ja_JP.UTF-8
// and QUILLOB_EXPECT_CP932 set, where another code page is a failure.
inline bool CodePage932() {
    if (GetACP() == 932) return true;
    EXPECT_EQ(std::getenv("QUILLOB_EXPECT_CP932"), nullptr) << "code page " << GetACP();
    return false;
}

// This test program's folder, with a trailing backslash.
inline std::string ProgramFolder() {
    char buf[MAX_PATH];
    std::string path(buf, GetModuleFileNameA(nullptr, buf, sizeof buf));
    return path.substr(0, path.find_last_of('\\') + 1);
}

// Runs file_holder.exe (beside this program), which holds `file` open in
// `mode` ("write" or "reader") until this object goes: then its input ends
// and it lets go. Held() once the file is open.
class Holder {
public:
    Holder(const std::string& mode, const std::string& file) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead = nullptr, outWrite = nullptr;
        if (!CreatePipe(&inRead, &input_, &inherit, 0)) return;
        if (!CreatePipe(&output_, &outWrite, &inherit, 0)) {
            CloseHandle(inRead);
            return;
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = outWrite;
        std::string cmd = "\"" + ProgramFolder() + "file_holder.exe\" " + mode + " \"" + file + "\"";
        started_ = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &process_);
        CloseHandle(inRead);
        CloseHandle(outWrite);  // so the read below ends if the holder does
        if (!started_) return;
        // Its first line: "held", or why not.
        char c;
        DWORD got;
        while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            if (c != '\r') line_ += c;
    }
    ~Holder() {
        CloseHandle(input_);
        if (started_) {
            WaitForSingleObject(process_.hProcess, 60000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(output_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Held() const { return line_ == "held"; }
    const std::string& Line() const { return line_; }

private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    std::string line_;
};

}  // namespace wintest
