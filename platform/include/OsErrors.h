// OS error codes turned into the run-time library's error classes, with
// their message templates. Portable core: the only place that words a
// file error, whatever backend reported the code.
//
//   RaiseOpenError("in.txt", ENOENT)
//     -> EFOpenError "Cannot open file "/cwd/in.txt". No such file or directory"
//   RaiseOpenError("/dev/zero", ENODEV), any code of sys::ErrorKind::NotRegularFile
//     -> EFOpenError "Cannot open file "/dev/zero". Is not a regular file"
#pragma once

#include "SysUtils.h"

// The OS text for an error code, with trailing blanks, control characters
// and full stops removed:  ENOENT -> "No such file or directory".
AnsiString SysErrorMessage(int code);
// The same trimming for any text the OS gave.
//   "Access is denied.\r\n" -> "Access is denied"
AnsiString TrimOsText(std::string_view text);

// EFOpenError "Cannot open file "%s". %s": the name made absolute, the OS text.
// These four take 0 for "no code": the message then ends after the name
// ("Cannot open file "/a/in.txt""), never with the OS's text for 0.
[[noreturn]] void RaiseOpenError(const AnsiString& name, int code);
// EReadError "Cannot read file "%s". %s".
[[noreturn]] void RaiseReadError(const AnsiString& name, int code);
// EFCreateError "Cannot create file "%s". %s".
[[noreturn]] void RaiseCreateError(const AnsiString& name, int code);
// EWriteError "Stream write error", carrying the name made absolute and the
// OS text beside the fixed message.
[[noreturn]] void RaiseWriteError(const AnsiString& name, int code);
