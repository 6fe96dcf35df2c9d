// Files on Windows: reads that honour other programs' sharing, atomic whole
// writes, names and the system's error texts.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwchar>
#include <string>

#include "Calls.h"
#include "Wide.h"
#include "backend/Files.h"
#include "backend/Text.h"

namespace sys {
namespace {

HANDLE AsHandle(FileHandle f) { return reinterpret_cast<HANDLE>(f); }

// Closes the handle on every way out.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// One call moves at most this much, so the count fits a DWORD.
constexpr std::size_t kChunk = std::size_t(1) << 30;

// Attributes a replacement keeps from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring FolderOf(const std::wstring& path) {
    std::size_t cut = path.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// A symbolic link or junction is written through to the file it names.
std::wstring ResolveLinks(const std::wstring& path) {
    Handle f{::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return path;
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return path;
        if (n < buf.size()) return buf.substr(0, n);
        buf.resize(n);
    }
}

// Temporaries are named after their target: "~" + the target's file name
// + "." + six letters or digits + ".tmp", beside it. The name gives its
// target back unambiguously, so one target's cleanup never meets another's.
constexpr std::size_t kTempLetters = 6;
constexpr wchar_t kTempEnd[] = L".tmp";
constexpr std::size_t kTempAdded = 1 + 1 + kTempLetters + 4;  // "~" "." letters ".tmp"

// The part of the target's name a temporary repeats: cut so that the
// temporary's name still fits in one name of the file system.
std::wstring TempBase(const std::wstring& target, const std::wstring& dir) {
    std::wstring base = target.substr(dir.size());
    constexpr std::size_t kNameMax = 255;  // one name's limit on NTFS and FAT alike
    if (base.size() > kNameMax - kTempAdded) base.resize(kNameMax - kTempAdded);
    return base;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsTemporaryOf(std::wstring_view name, const std::wstring& base) {
    if (name.size() != base.size() + kTempAdded || name[0] != L'~' ||
        !SameName(name.substr(1, base.size()), base) || name[1 + base.size()] != L'.')
        return false;
    const std::wstring_view letters = name.substr(2 + base.size(), kTempLetters);
    for (wchar_t c : letters)
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z'))) return false;
    return SameName(name.substr(name.size() - 4), kTempEnd);
}

// Other programs (virus scanners, indexers, backup tools) open new files
// for a moment. A step that such a program makes fail with access denied
// or a sharing violation is tried again, with growing pauses, for about a
// second in all. `step` returns false with the reason in GetLastError().
constexpr DWORD kBusyWaitMs = 1000;
template <class Step>
DWORD RetryWhileBusy(Step step) {
    DWORD waited = 0, pause = 10;
    for (;;) {
        if (step()) return 0;
        const DWORD e = ::GetLastError();
        if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || waited >= kBusyWaitMs)
            return e;
        pause = pause < kBusyWaitMs - waited ? pause : kBusyWaitMs - waited;
        ::Sleep(pause);
        waited += pause;
        pause *= 2;
    }
}

// Removes the temporaries of `base` in `dir` that killed runs left. A live
// writer holds its temporary open for writing until it has been renamed,
// so one that opens for deletion with no sharing at all is stale; one that
// some other program holds is left for a later write.
void RemoveStaleTemporaries(const std::wstring& dir, const std::wstring& base) {
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileExW((dir + L"~*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (!IsTemporaryOf(found.cFileName, base)) continue;
        HANDLE h = ::CreateFileW((dir + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
}

std::wstring TempLetters() {
    static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static LONG counter = 0;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    unsigned long long x = static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
                           (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                           static_cast<unsigned long long>(::InterlockedIncrement(&counter));
    std::wstring s;
    for (std::size_t i = 0; i < kTempLetters; ++i, x /= 36) s += kAlphabet[x % 36];
    return s;
}

// Makes a new temporary for `base` in `dir`, with CREATE_NEW so that a
// clash is tried again rather than overwritten. It is held open for
// writing (which keeps every cleanup off it) and for deletion (so the
// rename and a removal work through this handle's sharing); others may
// read it meanwhile, as scanners do, but not write.
HANDLE CreateTemporary(const std::wstring& dir, const std::wstring& base, DWORD attributes,
                       std::wstring* name, DWORD* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = dir + L"~" + base + L"." + TempLetters() + kTempEnd;
        HANDLE h = ::CreateFileW(name->c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 attributes, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        *error = ::GetLastError();
        if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

// Removes the temporary that `h` holds and closes `h`: marked for deletion
// through the handle itself where the system allows, else by name, tried
// again while another program holds it for a moment.
void DiscardTemporary(HANDLE h, const std::wstring& name) {
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool marked = ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    ::CloseHandle(h);
    if (!marked) RetryWhileBusy([&] { return ::DeleteFileW(name.c_str()) != 0; });
}

// For the test seam: the name in the code page the contract speaks, as a
// program writes it (the long form's prefix is ours, not the name's).
std::string AnsiName(std::wstring name) {
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
        name.replace(0, 8, L"\\\\");
    else if (name.rfind(L"\\\\?\\", 0) == 0)
        name.erase(0, 4);
    std::string bytes;
    EncodeSystemText(win32::U16(name), &bytes);
    return bytes;
}

ReplaceResult Failed(ReplaceStage stage, DWORD code) { return {stage, static_cast<OsError>(code)}; }

// Flushes a file's bytes to the disk; the test seam sees every flush.
DWORD FlushFile(HANDLE h, const std::wstring& name) {
    const DWORD e = win32::FlushFileBuffersCall(h);
    return OnFlush ? static_cast<DWORD>(OnFlush(Flushed::File, AnsiName(name), static_cast<OsError>(e))) : e;
}

}  // namespace

std::function<void(const std::string&)> BeforeReplacing;

ErrorKind KindOf(OsError code) noexcept {
    switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return ErrorKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorKind::SharingViolation;
    case ERROR_DIRECTORY: return ErrorKind::IsDirectory;
    case ERROR_INVALID_FUNCTION: return ErrorKind::NotRegularFile;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::NoSpace;
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::TooManyLinks;
    default: return ErrorKind::Other;
    }
}

// Links need a privilege most accounts lack, so the files' rules never
// count on making one.
FileCapabilities Capabilities() {
    return {.ShareModes = true, .SymbolicLinks = false, .PermissionBits = false};
}

// One name on NTFS and FAT alike has at most this many characters.
constexpr std::size_t kLongestComponent = 255;

OsError ProbeFile(const std::string& name, bool* isDirectory) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    std::wstring wide;
    if (DWORD e = win32::WideName(name, &wide)) return static_cast<OsError>(e);
    // Said here, as not every system says it: such a name was never looked at.
    for (std::size_t from = 0; from < wide.size();) {
        std::size_t end = wide.find_first_of(L"\\/", from);
        if (end == std::wstring::npos) end = wide.size();
        if (end - from > kLongestComponent) return ERROR_FILENAME_EXCED_RANGE;
        from = end + 1;
    }
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return static_cast<OsError>(::GetLastError());
    *isDirectory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return 0;
}

namespace {

// Where a component's short name lies: the name up to and including it,
// looked up in the long form when it is long. 0 and the short component,
// or the system's code.
DWORD ShortComponent(std::wstring_view upTo, std::wstring* component) {
    std::wstring path;
    if (DWORD e = win32::LongName(std::wstring(upTo), &path)) return e;
    std::wstring buf(path.size() + 1, L'\0');
    for (;;) {
        const DWORD n = ::GetShortPathNameW(path.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return ::GetLastError();
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n);
    }
    const std::size_t cut = buf.find_last_of(L"\\/");
    *component = cut == std::wstring::npos ? buf : buf.substr(cut + 1);
    return 0;
}

// For messages: "?" for each character the code page lacks.
std::string LossyName(std::u16string_view name) {
    std::string bytes;
    while (!name.empty()) {
        name.remove_prefix(EncodeSystemText(name, &bytes));
        if (name.empty()) break;
        bytes += '?';
        name.remove_prefix(1);
    }
    return bytes;
}

}  // namespace

OsError NameFromText(std::u16string_view name, std::string* bytes) {
    bytes->clear();
    if (EncodeSystemText(name, bytes) == name.size()) return 0;
    // Component by component: each one the code page cannot hold becomes its
    // short name, looked up through the name up to it.
    bytes->clear();
    DWORD failed = 0;
    for (std::size_t from = 0;;) {
        std::size_t end = name.find_first_of(u"\\/", from);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view component = name.substr(from, end - from);
        std::string part;
        if (EncodeSystemText(component, &part) != component.size()) {
            part.clear();
            std::wstring shortName;
            DWORD e = ShortComponent(win32::Wide(name.substr(0, end)), &shortName);
            if (e == 0 && EncodeSystemText(win32::U16(shortName), &part) != shortName.size())
                e = ERROR_NO_UNICODE_TRANSLATION;  // the volume makes no short names
            if (e != 0) {
                part = LossyName(component);
                if (failed == 0) failed = e;
            }
        }
        *bytes += part;
        if (end == name.size()) break;
        *bytes += static_cast<char>(name[end]);
        from = end + 1;
    }
    return static_cast<OsError>(failed);
}

OsError AbsolutePath(const std::string& name, std::string* result) {
    // Absolute already, and opened exactly as written: the system takes a
    // "\\?\" name without folding "/" or "..", so a message shows it so too.
    if (name.rfind("\\\\?\\", 0) == 0) {
        *result = name;
        return 0;
    }
    std::wstring full;
    if (DWORD e = win32::FullPathW(win32::WideFromAnsi(name), &full)) return static_cast<OsError>(e);
    // Only ever shown: a folder the code page lacks reads as well as it can.
    NameFromText(win32::U16(full), result);
    return 0;
}

std::string ErrorText(OsError code) {
    char buf[1024];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
    return std::string(buf, n);
}

OsError OpenForRead(const std::string& name, FileHandle* file, std::uint64_t* size) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    std::wstring wide;
    if (DWORD e = win32::WideName(name, &wide)) return static_cast<OsError>(e);
    if (BeforeOpening) BeforeOpening(name);
    // Others may read meanwhile; a program that holds the file open for
    // writing makes this fail with ERROR_SHARING_VIOLATION. A directory
    // fails too: it needs FILE_FLAG_BACKUP_SEMANTICS to be opened.
    Handle f{::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // Windows refuses a folder as it refuses a locked door: say which.
        const DWORD a = e == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(wide.c_str())
                                                 : INVALID_FILE_ATTRIBUTES;
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
        return static_cast<OsError>(e);
    }
    // Consoles, pipes and devices could block a read or never end.
    if (::GetFileType(f.h) != FILE_TYPE_DISK) return ERROR_INVALID_FUNCTION;
    LARGE_INTEGER n;
    if (!::GetFileSizeEx(f.h, &n)) return static_cast<OsError>(::GetLastError());
    *size = static_cast<std::uint64_t>(n.QuadPart);
    *file = reinterpret_cast<FileHandle>(f.h);
    f.h = INVALID_HANDLE_VALUE;
    return 0;
}

OsError ReadSome(FileHandle file, char* buf, std::size_t n, std::size_t* got) {
    DWORD read = 0;
    if (!::ReadFile(AsHandle(file), buf, static_cast<DWORD>(n < kChunk ? n : kChunk), &read,
                    nullptr))
        return static_cast<OsError>(::GetLastError());
    *got = read;
    return 0;
}

void CloseFile(FileHandle file) noexcept {
    if (file != kNoFile) ::CloseHandle(AsHandle(file));
}

// A new file takes the folder's security, as any new file there does;
// `openAtMostAs` is for POSIX modes.
ReplaceResult ReplaceWholeFile(const std::string& name, std::string_view data,
                               const std::string& /*openAtMostAs*/) {
    if (name.empty()) return Failed(ReplaceStage::Create, ERROR_PATH_NOT_FOUND);
    // The long form at any length: the temporary beside it has a longer name.
    std::wstring target;
    if (DWORD e = win32::WideName(name, &target, true)) return Failed(ReplaceStage::Create, e);

    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    DWORD old = ::GetFileAttributesW(target.c_str());
    if (old != INVALID_FILE_ATTRIBUTES) {
        if (old & FILE_ATTRIBUTE_DIRECTORY) return Failed(ReplaceStage::Create, ERROR_ACCESS_DENIED);
        // A read-only file is not replaced, even where the folder would allow it.
        if (old & FILE_ATTRIBUTE_READONLY) return Failed(ReplaceStage::Create, ERROR_ACCESS_DENIED);
        if (old & FILE_ATTRIBUTE_REPARSE_POINT) target = ResolveLinks(target);
        if (old & kKeptAttributes) attributes = old & kKeptAttributes;
    } else if (DWORD e = ::GetLastError(); e != ERROR_FILE_NOT_FOUND) {
        return Failed(ReplaceStage::Create, e);  // a missing folder, a bad name
    }

    const std::wstring dir = FolderOf(target), base = TempBase(target, dir);
    RemoveStaleTemporaries(dir, base);
    std::wstring temp;
    DWORD error = 0;
    HANDLE h = CreateTemporary(dir, base, attributes, &temp, &error);
    if (h == INVALID_HANDLE_VALUE) return Failed(ReplaceStage::Create, error);

    auto fail = [&](ReplaceStage stage, DWORD code) {
        DiscardTemporary(h, temp);
        return Failed(stage, code);
    };
    for (std::size_t done = 0; done < data.size();) {
        std::size_t chunk = data.size() - done < kChunk ? data.size() - done : kChunk;
        DWORD written = 0;
        if (!::WriteFile(h, data.data() + done, static_cast<DWORD>(chunk), &written, nullptr))
            return fail(ReplaceStage::Write, ::GetLastError());
        if (written == 0) return fail(ReplaceStage::Write, ERROR_DISK_FULL);
        done += written;
    }
    if (const DWORD e = FlushFile(h, temp)) return fail(ReplaceStage::Write, e);
    if (BeforeReplacing) BeforeReplacing(AnsiName(temp));
    // Renamed while still held, so no cleanup can take it meanwhile. Not
    // ReplaceFileW: it is not atomic everywhere. This fails with
    // ERROR_ACCESS_DENIED while any other program has the target open.
    const DWORD moved = RetryWhileBusy([&] {
        const DWORD e = win32::MoveWrittenThroughCall(temp.c_str(), target.c_str());
        ::SetLastError(e);
        return e == 0;
    });
    if (moved != 0) return fail(ReplaceStage::Create, moved);
    ::CloseHandle(h);
    if (OnFlush) OnFlush(Flushed::Folder, AnsiName(dir), 0);  // written through by the move
    return {};
}

}  // namespace sys
