// Backend contract: the process. Start-up set-up, the executable's path,
// where a code address lies, large memory blocks, and where the system
// keeps a program's failures.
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
//   ExecutablePath(&p) == 0, p == "/opt/q/Quillob"
OsError ExecutablePath(std::string* path);

// The executable module (program or shared library) holding `address`:
// its load address and its file's path. False when unknown.
//   LocateCode(addr, &base, &path) -> base 0x400000, path "/opt/q/Quillob"
bool LocateCode(std::uintptr_t address, std::uintptr_t* base, std::string* modulePath);

// Storage for byte buffers. Large blocks may come from the OS directly
// (fewer page faults for a whole file). AllocateBytes throws
// std::bad_alloc when none can be had; FreeBytes takes the same capacity.
char* AllocateBytes(std::size_t capacity);
void FreeBytes(char* data, std::size_t capacity) noexcept;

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

}  // namespace sys
