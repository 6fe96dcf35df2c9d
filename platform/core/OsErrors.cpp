#include "OsErrors.h"

#include "FileSys.h"

void RaiseOpenError(const AnsiString& name, int code) {
    throw EFOpenError(
        Format("Cannot open file \"%s\". %s", {ExpandFileName(name), SysErrorMessage(code)}));
}

void RaiseReadError(const AnsiString& name, int code) {
    throw EReadError(
        Format("Cannot read file \"%s\". %s", {ExpandFileName(name), SysErrorMessage(code)}));
}

void RaiseCreateError(const AnsiString& name, int code) {
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", {ExpandFileName(name), SysErrorMessage(code)}));
}

void RaiseWriteError(const AnsiString& name, int code) {
    throw EWriteError("Stream write error", ExpandFileName(name), SysErrorMessage(code));
}
