// Backend contract: the process. Start-up set-up, the executable's path,
// where a code address lies, pages for large buffers, where the system
// keeps a program's failures, and where it keeps a user's settings.
//
// Like every primitive, none of these throws a core error or formats a
// user message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/Files.h"

namespace sys {

// Called once, first thing in the process. POSIX: a write past a file-size
// limit, or to a pipe nobody reads (a standard error closed early), must
// become a write error, not a signal that kills the run.
void PrepareProcess();

// Full path of the running executable, as the program's bytes: 0, or the
// OS code when the system cannot give it. Windows: components outside the
// code page come as their short names (NameFromText in backend/Files.h);
// where one has none, its code, with `*path` holding the name with "?" for
// what the code page lacks. `*path` is "" when the OS cannot tell at all.
// Linux without /proc (a chroot, a bare container): the name the process
// was started by (the auxiliary vector's, else argv[0] against the start
// folder or looked up in PATH), links resolved; where that leads to no
// file, its code, with `*path` holding that name made absolute.
//   ExecutablePath(&p) == 0, p == "/opt/q/Quillob"
//   no /proc, started as "./Quillob" in /opt/q -> 0, p == "/opt/q/Quillob"
OsError ExecutablePath(std::string* path);

// The executable module (program or shared library) holding `address`:
// its load address and its file's path. False when unknown.
//   LocateCode(addr, &base, &path) -> base 0x400000, path "/opt/q/Quillob"
bool LocateCode(std::uintptr_t address, std::uintptr_t* base, std::string* modulePath);

// Pages straight from the system, for the core's large buffers (a whole
// file): `bytes` (more than 0) readable and writable bytes at a page
// boundary, their contents unspecified; null when the system has none to
// give. UnmapPages returns them at once, given the same `bytes`; null does
// nothing. Which blocks come from here is the core's rule (ByteBuffer);
// the backend only maps and unmaps, with whatever hint its system takes
// (POSIX: huge pages where the system has them).
//   void* p = sys::MapPages(64 << 20);  if (!p) throw std::bad_alloc();
//   ...
//   sys::UnmapPages(p, 64 << 20);
void* MapPages(std::size_t bytes) noexcept;
void UnmapPages(void* pages, std::size_t bytes) noexcept;

// Whether ReportFailure below keeps anything (Windows: the event log);
// false where standard error is the only log (POSIX).
bool HasFailureLog() noexcept;

// Hands a failure that the program has just reported on standard error to
// where the system keeps programs' failures for a user who saw no console:
// `text` is what was written (lines separated by "\n", in the system's code
// page), `source` names the program there. Windows: one error event in the
// Application event log, source `source`, `text` its one string, written
// as any user may (no source registered beforehand, no administrator).
// POSIX: nothing, as cron and systemd already keep standard error. A log
// that cannot be written is passed over in silence.
//   ReportFailure("Quillob", "Cannot open file \"C:\\in.txt\". Access is denied");
void ReportFailure(std::string_view source, std::string_view text) noexcept;

// --- Where a user's settings live -----------------------------------------
// The core decides where the settings file is (SettingsFilePath in its
// Files.h); these three say what the system offers it.

// The folder that holds this user's settings of the program, on a system
// that keeps them apart from programs, as the program's bytes; "" where it
// has none. Not made here. POSIX: ${XDG_CONFIG_HOME:-$HOME/.config}/Quillob,
// the registry store's own folder (backend/RegistryStore.h). An
// XDG_CONFIG_HOME that is empty or relative counts as unset, and so does a
// HOME that names no existing folder (a system account's /nonexistent):
// then the home of the user database's entry, where that folder exists;
// else "". Either folder counts only while it is in the user's own hands:
// every part of its path, links and their targets included, belongs to the
// effective user or to root (root run with another user's HOME, as `sudo
// -E` leaves it, uses its own home). The result has no doubled or trailing
// "/". Windows: the roaming application-data known folder
// (FOLDERID_RoamingAppData, %APPDATA%) + "\Quillob", whether or not it
// exists yet; "" where the system names no such folder.
//   HOME=/home/ann, XDG_CONFIG_HOME unset -> "/home/ann/.config/Quillob"
//   HOME=/, run by root                   -> "/.config/Quillob"
//   HOME=/home/ann, run by root           -> "/root/.config/Quillob"
//   Windows, user ann -> "C:\Users\ann\AppData\Roaming\Quillob"
//   HOME=/nonexistent, no home in the user database -> ""
std::string UserSettingsFolder();

// The folder (XDG_CONFIG_HOME, else HOME) that UserSettingsFolder passed
// over because another user holds it, as named; "" when none was (always on
// Windows). For the one line that says so.
//   HOME=/home/ann, run by root -> "/home/ann"
std::string PassedOverHome();

// Makes UserSettingsFolder() where it is missing, with the missing folders
// above it, each private to the user (POSIX 0700); folders that exist keep
// their modes, and a missing home is never made (it gives no folder at
// all). Each folder made is flushed into its parent before the next step,
// so a power cut after 0 keeps them (Files.h: Durable). 0 when the folder
// is there afterwards, else the OS code: of the folder that could not be
// made or flushed (EACCES, EROFS, ENOSPC, EIO), ENOTDIR where a
// file stands in the way, EACCES for a symbolic link on the way that
// another user planted in a sticky folder everyone may write (followed by
// the rule of ReplaceWholeFile in Files.h, whatever the kernel's setting);
// EACCES also for a folder or link on the way that belongs to neither the
// user nor root (POSIX: nobody else can swap a part of the way meanwhile);
// ENOENT when there is no such folder. Windows: %APPDATA% made by the
// shell's rule where it is missing, then the Quillob folder in it with the
// rights it inherits; ERROR_PATH_NOT_FOUND where the system names no such
// folder, ERROR_DIRECTORY where a file stands in the way, else the code of
// the folder that could not be made.
//   HOME=/home/ann, nothing below it -> 0, ~/.config and ~/.config/Quillob made 0700
//   ~/.config owned by root, 0755, no Quillob in it -> EACCES
OsError MakeUserSettingsFolder();

// Whether this process may make files in the existing folder `folder`, by
// its effective user's rights as the system judges them (a read-only file
// system counts as no). False also when the folder cannot be looked at.
// Windows: a uniquely named file is made there and removed at once
// (FILE_FLAG_DELETE_ON_CLOSE), so that the folder's ACL for this token, a
// share's rights and a read-only volume answer as they will for the real
// file, under Wine (the Unix modes) as on Windows.
//   MayCreateFilesIn("/usr/bin/") == false for a user, true for root
//   MayCreateFilesIn("C:\Program Files\Quillob\") == false for a standard user
bool MayCreateFilesIn(const std::string& folder);

}  // namespace sys
