// Backend contract: the file system. The portable core's whole-file reads
// and writes (Files.h in the core) stand on these primitives and nothing else.
//
// Every primitive returns 0 on success or the OS's own error code (errno on
// POSIX, GetLastError() on Windows) and never throws a core error or
// formats a user message: the core turns codes into its error classes and
// asks ErrorText for the words. Names are byte strings in the system's
// code page (backend/Text.h), of any length: Windows reads them as the
// ANSI code page does and calls the wide-character functions, with the
// "\\\\?\\" form where a full path reaches MAX_PATH (260), so no name is
// cut or refused for its length alone.
//
//   sys::FileHandle f;  std::uint64_t size;
//   if (sys::OsError e = sys::OpenForRead("in.txt", &f, &size)) ... e is ENOENT
//   char buf[65536];  std::size_t got;
//   while (sys::ReadSome(f, buf, sizeof buf, &got) == 0 && got > 0) ...
//   sys::CloseFile(f);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

// The contract's one currency for failures: the OS's own code, as the OS
// gives it (errno on POSIX, GetLastError() on Windows); 0 is success.
// ErrorText gives its words and KindOf the few distinctions the core makes.
using OsError = int;
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The failures the core tells apart; everything else is Other.
enum class ErrorKind {
    Other,
    NotFound,          // no such file, or a folder on the way is missing
    AccessDenied,      // permissions, a read-only file, a planted link
    SharingViolation,  // another program holds the file (Windows)
    IsDirectory,       // a folder where a file was wanted
    NotRegularFile,    // a device, a FIFO, a socket
    NoSpace,           // the disk is full, or a size limit was reached
    TooManyLinks,      // a chain of more than 40 symbolic links, or a loop
};
// Every code of the OS maps onto one kind, by this table; any code not in
// it (0 included) is Other:
//
//   kind              POSIX                    Windows
//   NotFound          ENOENT ENOTDIR           ERROR_FILE_NOT_FOUND ERROR_PATH_NOT_FOUND
//                                              ERROR_INVALID_DRIVE ERROR_BAD_NETPATH
//   AccessDenied      EACCES EPERM EROFS       ERROR_ACCESS_DENIED ERROR_WRITE_PROTECT
//   SharingViolation  -                        ERROR_SHARING_VIOLATION ERROR_LOCK_VIOLATION
//   IsDirectory       EISDIR                   ERROR_DIRECTORY
//   NotRegularFile    ENODEV ENXIO             ERROR_INVALID_FUNCTION
//   NoSpace           ENOSPC EDQUOT EFBIG      ERROR_DISK_FULL ERROR_HANDLE_DISK_FULL
//   TooManyLinks      ELOOP                    ERROR_CANT_RESOLVE_FILENAME
//
// A backend for another OS gives its own column, so that each failure the
// primitives below name by kind comes out as that kind.
ErrorKind KindOf(OsError code) noexcept;
//   KindOf(ENOENT) == NotFound;  Windows: KindOf(ERROR_SHARING_VIOLATION) == SharingViolation

// What this system's files can do; rules that need more hold only here.
struct FileCapabilities {
    // Opening for reading keeps writers out, and a file that any other
    // program has open is not replaced (Windows' share modes).
    bool ShareModes = false;
    // Symbolic links exist and the process may make them.
    bool SymbolicLinks = false;
    // The POSIX file model: permission bits, the umask, read-only by mode,
    // owners (and so other users' links in shared sticky folders), files
    // of several hard links, which a replacement keeps, and FIFOs among a
    // folder's files. The rules marked "POSIX" below hold only with it.
    bool PermissionBits = false;
};
FileCapabilities Capabilities();

// Looks `name` up without opening it. 0 when something of that name
// exists, `*isDirectory` telling whether it is a folder. Else the OS code:
// of KindOf NotFound when nothing of that name exists (a folder on the way
// missing, or a file where a folder should be, included), of any other
// kind when the system cannot tell: a name too long, access denied to a
// folder on the way, a link loop, an I/O error, a name the system refuses.
// "" gives a NotFound code.
//   ProbeFile("/etc/passwd", &dir) == 0, dir false;  ProbeFile("/none", &dir) == ENOENT
//   ProbeFile(<300 letters>, &dir) == ENAMETOOLONG  (cannot tell: not NotFound)
OsError ProbeFile(const std::string& name, bool* isDirectory);

// A name the system gives as UTF-16 (a path, or one component), as the
// program's bytes. Where the code page holds every character, those bytes
// (EncodeSystemText). Windows: a component that it cannot hold exactly is
// given by its short (8.3) name, which the file system makes for such
// names, relative and long paths alike: "C:\\Users\\Łukasz\\in.txt" on code
// page 1252 -> "C:\\Users\\_UKASZ~1\\in.txt". Where such a component has no
// short name (it does not exist, or its volume makes none), the code of
// that lookup, or ERROR_NO_UNICODE_TRANSLATION, and `*bytes` holds the
// name with "?" for each character the code page lacks, for messages
// only. POSIX: the locale's character set; EILSEQ where it lacks one.
OsError NameFromText(std::u16string_view name, std::string* bytes);

// `name` made absolute against the current directory, as text: not resolved
// through links, not checked for existence. POSIX: an absolute name comes
// back unchanged, any other is the current folder, "/" and the name, so ""
// gives the current folder with "/" at its end. Windows: the system's rule
// (GetFullPathName), which also folds "." and ".." and turns "/" into
// "\\"; "" fails (the core then keeps ""). A current folder whose name the
// code page lacks comes as NameFromText gives it. A name in the "\\?\" form
// comes back unchanged, as the file functions take it.
//   in /home/ann: AbsolutePath("x.txt") -> "/home/ann/x.txt", ("") -> "/home/ann/"
OsError AbsolutePath(const std::string& name, std::string* result);

// The OS's own words for `code`, as it gives them (the core trims them).
std::string ErrorText(OsError code);

// Opens an existing file for reading, letting others read it meanwhile but
// not write (where the OS enforces sharing). Never blocks on a FIFO or a
// device. A directory fails with the OS code of KindOf IsDirectory (POSIX
// EISDIR, Windows ERROR_DIRECTORY); a device, a FIFO or a socket with one
// of KindOf NotRegularFile (POSIX ENODEV, Windows ERROR_INVALID_FUNCTION).
// Held open for writing by another program: SharingViolation (Windows).
// "" fails as a missing file. Symbolic links are followed by the rule of
// ReplaceWholeFile (not one planted by another user in a sticky,
// world-writable folder: EACCES; at most 40: ELOOP). `size` receives the
// file's size at opening, a hint only: the file may grow or shrink while
// it is read.
OsError OpenForRead(const std::string& name, FileHandle* file, std::uint64_t* size);

// Reads at most `n` bytes into `buf`; `*got` 0 means the end. A read that
// an interrupting signal cut short is retried inside.
OsError ReadSome(FileHandle file, char* buf, std::size_t n, std::size_t* got);

void CloseFile(FileHandle file) noexcept;

// Where a whole-file replacement stopped.
enum class ReplaceStage {
    Done,    // the new bytes are in place and durable
    Create,  // the file could not be made or replaced: the old one is kept
    Write,   // storing the bytes failed (full disk, I/O error): the old one is kept
};
struct ReplaceResult {
    ReplaceStage stage = ReplaceStage::Done;
    OsError code = 0;
};

// Replaces `name` with exactly `data`, atomically: readers see the old
// bytes or the new ones, never a mix, and a failure at any point leaves the
// old file as it was and no temporary file behind. Opened for exclusive
// use while written. The existing file's permission bits (Windows: its
// hidden, system and archive attributes) are kept, and its owner and group
// where the process may give them (else set-id bits are dropped). POSIX:
// its extended attributes too (the access ACL, security labels, user
// attributes; not file capabilities or content hashes), and a new file
// never gets an ACL the old one did not have; where they cannot be copied,
// the write fails (Create) and the old file stays. A new file (no `name`
// yet) gets the umask's mode, but no more than `openAtMostAs` allows when
// given (POSIX: that file's read and write bits, the group's from its
// ACL's group entry rather than its mask; private when it cannot be seen).
// A symbolic link is written through to its target, as the kernel would
// follow it: not a link that another user planted in a sticky,
// world-writable folder (Create, EACCES), and not more than 40 links
// (Create, ELOOP). Windows: while another program has the file open, even
// only for reading, it is not replaced: Create. A read-only existing file,
// a directory of that name (IsDirectory), a device or FIFO (NotRegularFile),
// a missing folder or "" give Create.
//
// In place, not atomically (POSIX): a file with more than one hard link,
// or a writable file in a folder that refuses the temporary or the rename
// over it (EACCES, EPERM), is emptied, written and flushed where it is, so
// its links and its own owner, mode and attributes stay. A failure while
// writing (Write) then leaves it short or empty.
//   ReplaceWholeFile("/data/Modin.txt", text, "/data/in.txt")
//
// The temporary sits beside the target, named after it. A run killed
// mid-write may leave at most one temporary beside the target; the next
// write of that target removes it unless another program holds it open,
// and a write never removes another target's temporaries, nor one that a
// live writer of the same target is still filling. Windows: a step that
// another program makes fail for a moment with access denied or a sharing
// violation (a virus scanner, an indexer) is tried again for about a
// second in all before the write gives up.
ReplaceResult ReplaceWholeFile(const std::string& name, std::string_view data,
                               const std::string& openAtMostAs = {});

// Durable: what survives a power cut (a kill keeps every write the system
// took; a cut keeps only what was flushed: a file's bytes by its own flush,
// a name made, renamed or removed by its folder's). When ReplaceWholeFile
// returns Done, `name` holds the new bytes after a cut at any later moment:
// the temporary's bytes are flushed before it takes the name, and the
// folder after the rename (Windows: the rename is written through). A cut
// at any moment before leaves the old file whole, or none where there was
// none: never a short, empty or mixed one. A folder that a backend makes on
// the way to a file of the user's (the settings folder, the store's) is
// flushed into its parent before the call that made it returns. In place
// (above), the file is flushed before Done, but a cut while it is written
// leaves it short or empty. The one gap: a folder flush that fails after
// the rename changes no result (the old file cannot be put back, so it
// stays Done), and only the test seam OnFlush sees it.
//   ReplaceWholeFile("/data/Modin.txt", text) == Done, then the power goes:
//   /data/Modin.txt holds `text`; before Done it held the old text
//
// Test seam: when set, ReplaceWholeFile calls it with the temporary's name
// once the new bytes are in it and flushed, right before the temporary
// replaces the target. Never set by the program.
extern std::function<void(const std::string& temporary)> BeforeReplacing;

// Test seam: durability made visible. What a flush is for, and its order,
// cannot be seen from outside short of pulling the power, so a backend
// reports each one: when this is set, the one helper that flushes a file's
// bytes to the disk and the one that flushes a folder's entries call it
// right after the system's call, with what was flushed, its name and the
// call's result, and go on with the result it returns (the same, or a code
// to act as if the system had failed). ReplaceWholeFile flushes the
// temporary (`name` "" while it has none) before the rename, and the
// target's folder after it (Windows: the rename is written through,
// MOVEFILE_WRITE_THROUGH, and reported as the folder's flush); a file
// written in place is flushed itself. A failed flush of the file fails the
// write (Write, the old file kept, no temporary left); the folder's comes
// after the new bytes are in place and changes no result. Never set by the
// program.
//   sys::OnFlush = [&](sys::Flushed what, const std::string& name, sys::OsError e) {
//       seen.push_back(what);  return e;
//   };
enum class Flushed { File, Folder };
inline std::function<OsError(Flushed what, const std::string& name, OsError result)> OnFlush;

// Test seam: the system's own calls, seen where they are made. OnFlush is
// the backend's word that it flushed; this is the call itself, so a flush
// reported but never made shows. Each backend makes the calls below
// through one table of them of its own, never by name elsewhere, in the
// manner of SQLite's table of system calls, and when this is set the table
// calls it right after the system's call, with the call, what it was given
// and its result, and goes on with the result it returns (the same, or a
// code to act as if the system had failed). Never set by the program.
//   Flush  a file's bytes or a folder's entries to the disk: POSIX fsync
//          (`detail` "fsync"); Windows FlushFileBuffers, and the rename
//          written through (MOVEFILE_WRITE_THROUGH), its folder's flush
//   Log    a line handed to the system's log of failures (ReportFailure in
//          Process.h; Windows ReportEvent): `detail` is the text handed over
// A backend that has no log makes no Log call (HasFailureLog is false).
//   sys::OnSystemCall = [&](sys::SystemCall c, std::string_view, sys::OsError e) {
//       if (c == sys::SystemCall::Flush) ++flushes;  return e;
//   };
enum class SystemCall { Flush, Log };
inline std::function<OsError(SystemCall call, std::string_view detail, OsError result)> OnSystemCall;

// Test seam: when set, OpenForRead calls it with the name once it has
// judged the links on the way, right before it opens the file, so a row
// can swap a link in at that moment: the open then judges that link by the
// rule as well (a link planted meanwhile never gets past it). Never set by
// the program.
inline std::function<void(const std::string& name)> BeforeOpening;

}  // namespace sys
