// Path functions on Windows: the backslash and the drive colon separate;
// the forward slash is an ordinary byte of a name, except where the output
// name is made, since the file system splits at it.
#include <gtest/gtest.h>

#include <string>

#include "SysUtils.h"

namespace {

TEST(Win32Paths, SplitAtTheLastBackslashOrColon) {
    struct Case {
        const char* name;
        std::string path, dir, file;
        std::string output = {};  // beside the input; "" when dir + "Mod" + file
    } cases[] = {
        {"absolute", "C:\\Data\\notes.txt", "C:\\Data\\", "notes.txt"},
        {"bare name", "notes.txt", "", "notes.txt"},
        {"drive relative", "C:notes.txt", "C:", "notes.txt"},
        {"folder only", "C:\\Data\\", "C:\\Data\\", ""},
        {"root", "\\", "\\", ""},
        {"empty", "", "", ""},
        {"network share", "\\\\srv\\share\\x", "\\\\srv\\share\\", "x"},
        {"forward slash is no delimiter", "C:/Data/x", "C:", "/Data/x", "C:/Data/Modx"},
        {"forward slash after a backslash", "C:\\a/b", "C:\\", "a/b", "C:\\a/Modb"},
        {"colon after the drive", "C:\\a:b", "C:\\a:", "b"},
        {"high bytes", "\\\xe9t\xe9\\\xff.txt", "\\\xe9t\xe9\\", "\xff.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractFilePath(c.path), c.dir);
        EXPECT_EQ(ExtractFileName(c.path), c.file);
        // The output goes beside the input as the file system splits it.
        EXPECT_EQ(PrefixFileName(c.path, "Mod"), c.output.empty() ? c.dir + "Mod" + c.file : c.output);
    }
}

TEST(Win32Paths, IncludeTrailingBackslashAddsOneBackslash) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"empty", "", "\\"},
        {"root", "\\", "\\"},
        {"name", "a", "a\\"},
        {"already ends", "C:\\a\\", "C:\\a\\"},
        {"forward slash is not enough", "a/", "a/\\"},
        {"drive colon is not enough", "C:", "C:\\"},
        {"doubled stays", "a\\\\", "a\\\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IncludeTrailingBackslash(c.in), c.out);
    }
}

}  // namespace
