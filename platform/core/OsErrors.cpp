#include "OsErrors.h"

#include "backend/Files.h"

AnsiString TrimOsText(std::string_view text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.remove_suffix(1);
    return AnsiString(text);
}

AnsiString SysErrorMessage(int code) { return TrimOsText(sys::ErrorText(code)); }

namespace {

// The OS's words for `code`; ours where the OS has no code of its own for
// what went wrong ("No such device" for a FIFO says nothing useful).
// Worded like the OS's "Is a directory" beside it.
AnsiString Reason(int code) {
    return sys::KindOf(code) == sys::ErrorKind::NotRegularFile ? AnsiString("Is not a regular file")
                                                               : SysErrorMessage(code);
}

}  // namespace

void RaiseOpenError(const AnsiString& name, int code) {
    throw EFOpenError(
        Format("Cannot open file \"%s\". %s", {ExpandFileName(name), Reason(code)}));
}

void RaiseReadError(const AnsiString& name, int code) {
    throw EReadError(
        Format("Cannot read file \"%s\". %s", {ExpandFileName(name), Reason(code)}));
}

void RaiseCreateError(const AnsiString& name, int code) {
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", {ExpandFileName(name), Reason(code)}));
}

void RaiseWriteError(const AnsiString& name, int code) {
    throw EWriteError("Stream write error", ExpandFileName(name), Reason(code));
}
