// Files as the run-time library offers them: whole reads, atomic whole
// writes, names and the OS's error texts. Portable core over the file
// primitives of backend/Files.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ByteBuffer.h"
#include "OsErrors.h"
#include "SysUtils.h"

// True when `name` names an existing file that is not a directory; false
// when nothing of that name exists (or a directory does). Where the system
// cannot tell (a name too long for it, access denied to a folder on the
// way, an I/O error), raises EFOpenError "Cannot open file "%s". %s" with
// the full path and the OS text: a file that may well exist is never
// taken for a missing one.
bool FileExists(const AnsiString& name);

// Full path of the running executable; as far as the system can name it
// (see FileBesideExecutable).
AnsiString ParamStr0();

// `fileName` in the running executable's folder:
// IncludeTrailingBackslash(ExtractFilePath(ParamStr0())) + fileName. Where
// the system cannot name the executable (Windows: a folder outside the
// code page on a volume without short names; no path at all), raises
// EFOpenError "Cannot open file "%s". %s" with that name as far as it goes
// ("?" for what the code page lacks) and the OS text, so that no other
// folder's file is ever taken for it.
//   "/opt/q/Quillob" -> FileBesideExecutable("Quillob.ini") == "/opt/q/Quillob.ini"
AnsiString FileBesideExecutable(std::string_view fileName);

// Where the program keeps its settings file `fileName`, by these rules in
// this order:
//   1. A file (or anything else) of that name beside the executable is the
//      settings file: a portable copy (the Windows zip).
//      One that cannot be read stays the settings file, and its load says
//      why; it is never passed over.
//   2. Else, where the system offers a folder of the user's own for settings
//      (sys::UserSettingsFolder: POSIX ${XDG_CONFIG_HOME:-$HOME/.config}/
//      Quillob, Windows %APPDATA%\Quillob) and the user may not make files
//      in the executable's folder (an installed program: /usr/bin,
//      C:\Program Files\Quillob): the file in that folder, which
//      MakeSettingsFolder makes before the file is first written.
//   3. Else beside the executable.
// Raises as FileBesideExecutable does, and EFOpenError with the OS text
// where the system cannot tell whether the file beside the executable
// exists (see FileExists).
//   /opt/q/Quillob with /opt/q/Quillob.ini                -> "/opt/q/Quillob.ini"
//   /usr/bin/Quillob run by ann, no /usr/bin/Quillob.ini  -> "/home/ann/.config/Quillob/Quillob.ini"
//   /home/ann/q/Quillob, nothing beside it                -> "/home/ann/q/Quillob.ini"
//   C:\Program Files\Quillob\Quillob.exe run by ann -> "C:\Users\ann\AppData\Roaming\Quillob\Quillob.ini"
AnsiString SettingsFilePath(std::string_view fileName);

// Before a settings file is written: makes its folder when SettingsFilePath
// put it in the user's settings folder and that is missing (private to the
// user, with the missing folders above it; never a missing home). Nothing
// for a file beside the executable. When the user's settings folder is not
// the one HOME or XDG_CONFIG_HOME named, because another user holds that
// (sys::PassedOverHome), one line on standard error says so. Raises EFCreateError "Cannot create
// file "%s". %s" with the settings file's name and the OS text when the
// folder cannot be made, or is reached through a link another user planted.
void MakeSettingsFolder(const AnsiString& settingsFile);

// A file name the user gave as text (UTF-16), as the program's bytes: the
// system's code page, with the short names of the components it lacks
// (sys::NameFromText). Raises EFOpenError "Cannot open file "%s". %s"
// (the name as far as it goes, the OS text) where that cannot be done.
AnsiString FileNameFromText(std::u16string_view name);

// Reads the whole file while others may still read it. Raises EFOpenError
// "Cannot open file "%s". %s" (full path, OS text) when it cannot be opened,
// a directory included, and EReadError when reading fails part-way.
ByteBuffer ReadWholeFile(const AnsiString& name);

// Reads the file from start to end as ReadWholeFile does (same sharing,
// same errors, open until the end), but through one buffer of `pieceSize`
// bytes (at least 1), handing each piece read to `take` in order. Memory
// does not grow with the file. Like every buffer these reads fill, it
// starts on a page (ByteBuffer.h says why).
//   ReadFileInPieces("in.txt", 65536, [&](std::string_view piece) { ... });
void ReadFileInPieces(const AnsiString& name, std::size_t pieceSize,
                      const std::function<void(std::string_view piece)>& take);

// Set by a job that reads on the window's thread (TLongJob): called between
// two reads of ReadFileInPieces once kWhileReadingEvery of reading has
// passed since the read began or since the last call, so that a load of
// gigabytes leaves the window answering. Never before the first read.
extern std::function<void()> WhileReading;
inline constexpr std::chrono::milliseconds kWhileReadingEvery{100};
// Test seam: the clock that times WhileReading.
extern std::chrono::steady_clock::time_point (*ReadingClock)();

// Test seam: when set, called before every read of the two reads above
// with the bytes read so far, so a test can grow or shrink the file
// between two reads. Never set by the program.
extern std::function<void(std::uint64_t offset)> BeforeFileRead;

// Replaces `name` atomically with `data`: a failure leaves the old file
// exactly as it was and no temporary file behind. The existing file's
// permission bits, ACL and other attributes (and owner, where allowed) are
// kept; a new file is no more open than `openAtMostAs` when that is given.
// A symbolic link is written through to its real target as the kernel
// would follow it. A file with several hard links, or one in a folder that
// refuses a temporary, is rewritten in place instead: not atomic (see
// sys::ReplaceWholeFile). Raises EFCreateError "Cannot create file "%s". %s"
// when the file cannot be made, EWriteError "Stream write error" (with the
// full name and the OS text beside it) when storing, flushing or closing
// fails.
void WriteWholeFile(const AnsiString& name, std::string_view data,
                    const AnsiString& openAtMostAs = {});
