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
// Worded like the OS's "Is a directory" beside it. No code, no reason: the
// OS's text for 0 ("Success") would read as if nothing had failed.
AnsiString Reason(int code) {
    if (code == 0) return {};
    return sys::KindOf(code) == sys::ErrorKind::NotRegularFile ? AnsiString("Is not a regular file")
                                                               : SysErrorMessage(code);
}

// "<what> "<name>". <reason>", or without ". <reason>" when there is none.
AnsiString Failed(const char* what, const AnsiString& name, int code) {
    const AnsiString reason = Reason(code);
    const AnsiString head = Format("%s \"%s\"", {what, ExpandFileName(name)});
    return reason.empty() ? head : head + ". " + reason;
}

}  // namespace

void RaiseOpenError(const AnsiString& name, int code) { throw EFOpenError(Failed("Cannot open file", name, code)); }

void RaiseReadError(const AnsiString& name, int code) { throw EReadError(Failed("Cannot read file", name, code)); }

void RaiseCreateError(const AnsiString& name, int code) {
    throw EFCreateError(Failed("Cannot create file", name, code));
}

void RaiseWriteError(const AnsiString& name, int code) {
    throw EWriteError("Stream write error", ExpandFileName(name), Reason(code));
}
