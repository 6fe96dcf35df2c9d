// The OS's own code for each file failure the portable tests provoke, as
// this system gives it. A row names the failure; the test compares the
// core's message with SysErrorMessage(code), so no test spells one
// system's words and every build still checks the exact reason.
//
//   {"missing file", Path("none.txt"), oscode::kNoFile}
//   EXPECT_EQ(err.message, "Cannot open file \"" + file + "\". " + SysErrorMessage(row.code));
#pragma once

#ifndef _WIN32
#include <cerrno>
#endif

namespace support::oscode {

#ifdef _WIN32
// Windows' codes, by number: <windows.h> does not mix with the core's names.
inline constexpr int kNoFile = 2;            // ERROR_FILE_NOT_FOUND
inline constexpr int kNoFolder = 3;          // ERROR_PATH_NOT_FOUND: a folder on the way is missing
inline constexpr int kNotAFolder = 3;        // ERROR_PATH_NOT_FOUND: a file used as a folder
inline constexpr int kFolderOpened = 267;    // ERROR_DIRECTORY: a folder opened as a file
inline constexpr int kFolderReplaced = 5;    // ERROR_ACCESS_DENIED: a folder replaced by a file
#else
inline constexpr int kNoFile = ENOENT;
inline constexpr int kNoFolder = ENOENT;
inline constexpr int kNotAFolder = ENOTDIR;
inline constexpr int kFolderOpened = EISDIR;
inline constexpr int kFolderReplaced = EISDIR;
#endif

}  // namespace support::oscode
