// Run-time library: byte strings, the error classes, and the text and path
// functions. Portable core: no OS or toolkit headers here.
//
// Every function works on bytes. No locale, no UTF-8 assumption: every
// length or position counts bytes. A character is one byte, except in a
// double-byte system code page, where a lead byte and the byte after it
// form one character (see "Double-byte code pages" below).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

using AnsiString = std::string;

// ---------------------------------------------------------------------------
// Errors

// Base of every error the system raises. Remembers where it was raised, so
// the last-chance boxes can print an address that identifies the place.
class Exception {
public:
    explicit Exception(AnsiString message);
    virtual ~Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    const AnsiString& Message() const noexcept { return FMessage; }
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // Code address of the raise site (0 when unknown).
    std::uintptr_t RaiseAddress() const noexcept { return FAddress; }

private:
    AnsiString FMessage;
    std::uintptr_t FAddress = 0;
};

#define QUILLOB_DECLARE_ERROR(Name, Base)                                   \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* ClassName() const noexcept override { return #Name; }   \
    }

QUILLOB_DECLARE_ERROR(EConvertError, Exception);
QUILLOB_DECLARE_ERROR(EOutOfResources, Exception);
QUILLOB_DECLARE_ERROR(EStringListError, Exception);
QUILLOB_DECLARE_ERROR(EStreamError, Exception);
QUILLOB_DECLARE_ERROR(EFileStreamError, EStreamError);
QUILLOB_DECLARE_ERROR(EFOpenError, EFileStreamError);
QUILLOB_DECLARE_ERROR(EFCreateError, EFileStreamError);
// "Stream write error". The message is fixed; the file (made absolute) and
// the OS's reason ride beside it for whoever reports the failure, e.g.
// "/data/Modin.txt" and "No space left on device". Both are empty when
// unknown.
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
    EWriteError(AnsiString message, AnsiString fileName, AnsiString reason)
        : EStreamError(std::move(message)), FFileName(std::move(fileName)), FReason(std::move(reason)) {}
    const char* ClassName() const noexcept override { return "EWriteError"; }
    const AnsiString& FileName() const noexcept { return FFileName; }
    const AnsiString& Reason() const noexcept { return FReason; }

private:
    AnsiString FFileName, FReason;
};
QUILLOB_DECLARE_ERROR(EReadError, EStreamError);
// A registry value the program cannot use; the message names the value
// ("Invalid data type for 'StringDelimiter'"). Its key's full name and the
// type it has ride beside it for the system's log, e.g.
// "HKEY_CURRENT_USER\Software\{...}\StringsOps" and "REG_DWORD"; all three
// are empty when unknown.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
    ERegistryException(AnsiString message, AnsiString keyName, AnsiString valueName, AnsiString typeName)
        : Exception(std::move(message)), FKeyName(std::move(keyName)),
          FValueName(std::move(valueName)), FTypeName(std::move(typeName)) {}
    const char* ClassName() const noexcept override { return "ERegistryException"; }
    const AnsiString& KeyName() const noexcept { return FKeyName; }
    const AnsiString& ValueName() const noexcept { return FValueName; }
    const AnsiString& TypeName() const noexcept { return FTypeName; }

private:
    AnsiString FKeyName, FValueName, FTypeName;
};
QUILLOB_DECLARE_ERROR(EClassNotFound, Exception);

// The message of the error being handled (call inside a catch block):
// an Exception's own, a standard exception's text, or "Unknown error".
AnsiString CurrentErrorMessage();

// printf-style formatting of a message with %s and %d only; the system's
// own message templates need nothing more. Unknown directives stay as typed.
AnsiString Format(std::string_view fmt, std::initializer_list<std::string_view> args);

// ---------------------------------------------------------------------------
// Text functions

// Removes every byte 0..32 from both ends. Bytes 128..255 are kept.
//   Trim("\t a b \r\n") == "a b";  Trim("") == "";  Trim(" \x01 ") == "".
AnsiString Trim(std::string_view s);

// Converts a whole text to a signed 32-bit integer.
//  - leading spaces (byte 32 only) are skipped; no other blank is;
//  - then at most one sign, "+" or "-";
//  - then decimal digits within [-2147483648, 2147483647], or a hex prefix
//    ("$", "x", "X", "0x", "0X") and at least one hex digit, for a value of
//    at most 32 bits (leading zeros do not count); values with the top bit
//    set wrap to negative and "-" negates the result;
//  - nothing may follow the digits, not even a space.
// Anything else raises EConvertError "'%s' is not a valid integer value".
//   "+250" -> 250; "$FFFFFFFF" -> -1; "-$1" -> -1; "0x" -> error;
//   "- 1" -> error; "250 " -> error; "2147483648" -> error.
int StrToInt(std::string_view s);
// Same rules; false instead of raising.
bool TryStrToInt(std::string_view s, int& value);

// The value of one hexadecimal digit, either letter case; -1 for any other
// byte.  HexDigitValue('7') == 7;  HexDigitValue('b') == 11;  HexDigitValue('g') == -1.
int HexDigitValue(char c) noexcept;

// Decimal form: "-" when negative, no leading zeros, no grouping.
AnsiString IntToStr(std::int64_t value);

// Replaces every occurrence of `pattern`, scanning left to right. After a
// match the scan resumes right behind the matched bytes, so matches never
// overlap and inserted text is never rescanned. Exact byte match. An empty
// pattern matches nothing. A match never starts on the second byte of a
// double-byte character.
//   StringReplace("a   b", "  ", "") == "a b"
AnsiString StringReplace(std::string_view s, std::string_view pattern,
                         std::string_view replacement);

// ASCII-only letter-case folding and comparison (the system code page's
// non-ASCII letters are left alone).
char AsciiLower(char c) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
AnsiString LowerCase(std::string_view s);

// ---------------------------------------------------------------------------
// Double-byte code pages. Which bytes start a double-byte character is the
// system code page's: PrepareRunTime (System.h) asks the backend once, at
// start-up (sys::SystemLeadBytes), and sets them here. Until then, and for
// good on a single-byte code page, no byte is a lead byte and every rule
// here is a plain byte rule.
//
// Where lead bytes exist, the second byte of a double-byte character never
// counts as a path delimiter, never counts as a trailing delimiter and never
// starts a match of StringReplace. Characters are counted from the start of
// the text; a lead byte at the very end is a character of its own.
//
//   LeadByteSet cp932;                       // 0x81-0x9F and 0xE0-0xFC
//   for (int b = 0x81; b <= 0x9F; ++b) cp932.set(b);
//   for (int b = 0xE0; b <= 0xFC; ++b) cp932.set(b);
//   SetLeadBytes(cp932);
//   Windows: ExtractFileName("C:\\\x95\\x") == "\x95\\x"   // 0x95 0x5C is one character

using LeadByteSet = std::bitset<256>;
void SetLeadBytes(const LeadByteSet& leadBytes) noexcept;
const LeadByteSet& LeadBytes() noexcept;
bool IsLeadByte(char c) noexcept;

// Bytes in the character that starts at s[i] (i < s.size()): 2 for a lead
// byte with a byte after it, otherwise 1.
std::size_t CharLength(std::string_view s, std::size_t i) noexcept;

// True when s[i] is the second byte of a double-byte character.
//   with cp932: IsTrailByte("\x95\\", 1) == true;  IsTrailByte("\\\\", 1) == false
bool IsTrailByte(std::string_view s, std::size_t i) noexcept;

// ---------------------------------------------------------------------------
// Path functions. A path style says where a path splits:
//   Windows  the backslash and the drive colon; "/" is an ordinary byte of a
//            name (but see PrefixFileName, which splits where the file
//            system does);
//   Posix    the forward slash only.
// Each function takes the style, this system's by default, so that both
// styles' rules run (and are tested) on every build.

enum class PathStyle { Windows, Posix };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The delimiter a folder name is closed with: '\\' or '/'.
constexpr char PathDelimiter(PathStyle style = kNativePathStyle) noexcept {
    return style == PathStyle::Windows ? '\\' : '/';
}
inline constexpr char PathDelim = PathDelimiter();

bool IsPathDelimiter(char c, PathStyle style = kNativePathStyle) noexcept;

// Everything up to and including the last delimiter; "" when there is none.
//   Posix:   "/home/a/notes.txt" -> "/home/a/";  "notes.txt" -> "".
//   Windows: "C:notes.txt" -> "C:";  "C:\\Data\\x" -> "C:\\Data\\";  "C:/Data/x" -> "C:".
AnsiString ExtractFilePath(std::string_view path, PathStyle style = kNativePathStyle);

// Everything after the last delimiter; the whole text when there is none.
//   Posix: "/home/a/notes.txt" -> "notes.txt";  "/home/a/" -> "".
AnsiString ExtractFileName(std::string_view path, PathStyle style = kNativePathStyle);

// Appends the style's delimiter unless the text already ends with it; ""
// becomes a lone delimiter. Windows: a trailing colon or "/" is not enough.
AnsiString IncludeTrailingBackslash(std::string_view path, PathStyle style = kNativePathStyle);

// The name made absolute against the current directory (not resolved
// through links, not checked for existence); unchanged when the OS cannot
// tell the current directory.
AnsiString ExpandFileName(const AnsiString& name);

// The given path with `prefix` put in front of its last component, as the
// file system splits it (on Windows "/" separates too). The folder part is
// kept byte for byte, so a bare name stays in the folder it names:
//   "notes.txt" -> "Modnotes.txt";  Posix: "/a/b.txt" -> "/a/Modb.txt";
//   Windows: "C:\\a\\b.txt" -> "C:\\a\\Modb.txt";  "C:/a/b.txt" -> "C:/a/Modb.txt".
AnsiString PrefixFileName(std::string_view path, std::string_view prefix,
                          PathStyle style = kNativePathStyle);

// A path in one pair of surrounding double quotes, as Windows' "Copy as
// path" gives it, names the file inside them: Windows style only, as a
// quote cannot occur in a Windows name. Anything else comes back as it is,
// and a POSIX path always does (a quote is a byte of a name there).
//   Windows: "\"C:\\in.txt\"" -> "C:\\in.txt";  "\"a\"b\"" -> "a\"b" (still no name);
//            "\"" -> "\"";  "\"\"" -> ""
//   Posix:   "\"/in.txt\"" -> "\"/in.txt\""
AnsiString UnquotedPath(std::string_view path, PathStyle style = kNativePathStyle);
