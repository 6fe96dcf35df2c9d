// Files and the process on Windows: sharing with other programs, atomic
// replacement, the system's error texts, code addresses.
#include "win_test_util.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Files.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"
#include "SysUtils.h"
#include "System.h"
#include "backend/Files.h"
#include "backend/Process.h"

namespace {

using namespace wintest;
using support::Listing;
using support::ReadBytes;
using support::WriteBytes;

using Raised = support::Caught;

class Win32Files : public support::ScratchTest {
protected:
    Win32Files() : ScratchTest("quillob-win") {}
};

// Reading lets others read along but not write.
TEST_F(Win32Files, ReadFailsWhileAnotherProgramWrites) {
    struct Case {
        const char* name;
        const char* mode;
        DWORD code;  // of the open; 0: the read succeeds
    } cases[] = {
        {"writer sharing nothing", "write", ERROR_SHARING_VIOLATION},
        {"reader sharing everything", "reader", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(std::string(c.mode) + ".txt");
        WriteBytes(file, "abc");
        Holder holder(c.mode, file);
        ASSERT_TRUE(holder.Held()) << holder.Line();

        sys::FileHandle f = sys::kNoFile;
        std::uint64_t size = 0;
        EXPECT_EQ(sys::OpenForRead(file, &f, &size), static_cast<sys::OsError>(c.code));
        sys::CloseFile(f);

        Raised r = support::CatchError([&] { EXPECT_EQ(ReadWholeFile(file).View(), "abc"); });
        if (c.code == 0) {
            EXPECT_EQ(r.klass, "");
        } else {
            EXPECT_EQ(r.klass, "EFOpenError");
            EXPECT_EQ(r.message, "Cannot open file \"" + file + "\". " + SystemText(c.code));
        }
    }
}

// MoveFileExW cannot replace a file that another program has open, even one
// that lets others delete it: the old bytes stay and no temporary is left.
TEST_F(Win32Files, ReplaceKeepsTheOldFileWhileAnotherProgramHasItOpen) {
    for (const char* mode : {"reader", "write"}) {
        SCOPED_TRACE(mode);
        const std::string file = Path("target.txt");
        WriteBytes(file, "old");
        {
            Holder holder(mode, file);
            ASSERT_TRUE(holder.Held()) << holder.Line();

            sys::ReplaceResult r = sys::ReplaceWholeFile(file, "new bytes");
            EXPECT_EQ(r.stage, sys::ReplaceStage::Create);
            EXPECT_EQ(r.code, ERROR_ACCESS_DENIED);

            Raised e = support::CatchError([&] { WriteWholeFile(file, "new bytes"); });
            EXPECT_EQ(e.klass, "EFCreateError");
            EXPECT_EQ(e.message,
                      "Cannot create file \"" + file + "\". " + SystemText(ERROR_ACCESS_DENIED));
            EXPECT_EQ(Listing(dir_), (std::set<std::string>{"target.txt"}));
        }
        EXPECT_EQ(ReadBytes(file), "old");
        // Let go, it is replaced.
        WriteWholeFile(file, "new bytes");
        EXPECT_EQ(ReadBytes(file), "new bytes");
    }
}

// An on-access scanner opens each new file for a moment, sharing it with
// everyone as scanners do: while it holds the new temporary, the rename
// still goes through, and nothing is left behind.
TEST_F(Win32Files, ScannerHoldingTheNewTemporaryDelaysNothing) {
    const std::string file = Path("target.txt");
    for (int holdMs : {50, 120, 200}) {
        SCOPED_TRACE(holdMs);
        WriteBytes(file, "old");
        std::unique_ptr<Holder> scanner;
        std::thread letGo;
        sys::BeforeReplacing = [&](const std::string& temporary) {
            scanner = std::make_unique<Holder>("reader", temporary);
            EXPECT_TRUE(scanner->Held()) << scanner->Line();
            letGo = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                scanner.reset();
            });
        };
        const sys::ReplaceResult r = sys::ReplaceWholeFile(file, "new bytes");
        sys::BeforeReplacing = nullptr;
        if (letGo.joinable()) letGo.join();
        EXPECT_EQ(r.stage, sys::ReplaceStage::Done) << SystemText(static_cast<DWORD>(r.code));
        EXPECT_EQ(ReadBytes(file), "new bytes");
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"target.txt"}));
    }
}

TEST_F(Win32Files, ReadOnlyFileIsNotReplaced) {
    const std::string file = Path("locked.txt");
    WriteBytes(file, "old");
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));

    Raised e = support::CatchError([&] { WriteWholeFile(file, "new"); });
    EXPECT_EQ(e.klass, "EFCreateError");
    EXPECT_EQ(e.message, "Cannot create file \"" + file + "\". " + SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadBytes(file), "old");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"locked.txt"}));
}

// The bytes themselves are the conformance suite's; here, the attributes.
TEST_F(Win32Files, ReplacementKeepsAttributes) {
    const std::string file = Path("data.bin");
    WriteWholeFile(file, "old");
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteWholeFile(file, "");
    EXPECT_EQ(ReadBytes(file), "");
    EXPECT_TRUE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"data.bin"}));
}

TEST_F(Win32Files, NamesThatAreNoFile) {
    CreateDirectoryA(Path("sub").c_str(), nullptr);
    struct Case {
        const char* name;
        std::string path;
        DWORD openCode, createCode;
    } cases[] = {
        {"directory", Path("sub"), ERROR_DIRECTORY, ERROR_ACCESS_DENIED},
        {"missing file", Path("none.txt"), ERROR_FILE_NOT_FOUND, 0},
        {"missing folder", Path("none\\x.txt"), ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"empty name", "", ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool isDirectory = false;
        const sys::OsError probe = sys::ProbeFile(c.path, &isDirectory);
        EXPECT_TRUE(probe == 0 ? isDirectory : sys::KindOf(probe) == sys::ErrorKind::NotFound)
            << probe;
        sys::FileHandle f = sys::kNoFile;
        std::uint64_t size = 0;
        EXPECT_EQ(sys::OpenForRead(c.path, &f, &size), static_cast<sys::OsError>(c.openCode));
        if (c.createCode != 0) {
            sys::ReplaceResult r = sys::ReplaceWholeFile(c.path, "x");
            EXPECT_EQ(r.stage, sys::ReplaceStage::Create);
            EXPECT_EQ(r.code, static_cast<sys::OsError>(c.createCode));
        }
    }
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"sub"}));

    // A device opens, but is refused before any read could block or run on.
    sys::FileHandle f = sys::kNoFile;
    std::uint64_t size = 0;
    EXPECT_EQ(sys::OpenForRead("NUL", &f, &size), ERROR_INVALID_FUNCTION);
}

// Windows' own rule: "." and ".." folded, "/" turned into "\\", except in
// the "\\?\" form, which the file functions take as it is (so a message
// names what was opened, not a file that exists). The plain prefixing is
// the conformance suite's.
TEST_F(Win32Files, AbsolutePathFoldsDotsAndSlashes) {
    support::CwdGuard cwd(dir_);
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"dot dot", "C:\\x\\..\\y", "C:\\y"},
        {"dot", "C:\\x\\.\\y", "C:\\x\\y"},
        {"slashes", "C:/x/y", "C:\\x\\y"},
        {"relative with dots", "a/../b.txt", dir_ + "\\b.txt"},
        {"the \\\\?\\ form as written", "\\\\?\\C:/x/../y", "\\\\?\\C:/x/../y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string full;
        EXPECT_EQ(sys::AbsolutePath(c.in, &full), 0);
        EXPECT_EQ(full, c.out);
    }
}

TEST(Win32ErrorText, IsTheSystemsOwnWords) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(SystemText(code).empty());
        EXPECT_EQ(SysErrorMessage(static_cast<int>(code)), SystemText(code));
    }
}

// ---------------------------------------------------------------------------

void CodeInThisProgram() {}

TEST(Win32Process, ExecutableAndCodeAddresses) {
    std::string exe;
    EXPECT_EQ(sys::ExecutablePath(&exe), 0);
    EXPECT_EQ(exe, ProgramFolder() + "win32_file_tests.exe");

    std::uintptr_t base = 0;
    std::string path;
    ASSERT_TRUE(sys::LocateCode(reinterpret_cast<std::uintptr_t>(&CodeInThisProgram), &base, &path));
    EXPECT_EQ(base, reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
    EXPECT_EQ(path, exe);

    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto inKernel = reinterpret_cast<std::uintptr_t>(GetProcAddress(kernel, "GetTickCount"));
    ASSERT_TRUE(sys::LocateCode(inKernel, &base, &path));
    EXPECT_EQ(base, reinterpret_cast<std::uintptr_t>(kernel));
    EXPECT_TRUE(SameText(ExtractFileName(path), "kernel32.dll")) << path;

    EXPECT_FALSE(sys::LocateCode(0, &base, &path));
}

// The core learns the code page's lead bytes at start-up.
TEST(Win32Process, PrepareRunTimeTakesTheLeadBytes) {
    const LeadByteSet old = LeadBytes();
    PrepareRunTime();
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(LeadBytes().test(static_cast<std::size_t>(b)),
                  IsDBCSLeadByte(static_cast<BYTE>(b)) != 0)
            << b;
    if (CodePage932()) {
        // Delimiter bytes as second bytes, with the system's own table.
        EXPECT_TRUE(LeadBytes().test(0x95) && !LeadBytes().test(0xA0));
        EXPECT_EQ(ExtractFileName("C:\\\x95\\x"), "\x95\\x");
        EXPECT_EQ(IncludeTrailingBackslash("\x95\\"), "\x95\\\\");
        EXPECT_EQ(StringReplace("\x95\\?\\", "\\", " "), "\x95\\? ");
    }
    SetLeadBytes(old);
}

}  // namespace
