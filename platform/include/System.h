// Module start-up and shut-down, Halt and ExitCode. Portable core.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The process's exit status when it ends; 0 at start.
extern int ExitCode;

// One module's start-up and shut-down steps (either may be null).
struct TUnitInfo {
    const char* Name;
    void (*Initialization)();
    void (*Finalization)();
};

// Runs the start-up steps in the given order. A module counts as started as
// soon as its step begins. When a step raises, the shut-down steps of the
// started modules run at once in reverse (the failing one first), and the
// error goes on outward.
void InitUnits(std::span<const TUnitInfo> units);

// Runs the shut-down steps of every started module not yet shut down, in
// reverse order of start. Safe to call more than once.
void FinalizeUnits();

// Exit steps run by Halt, the one registered last first.
void AddExitProc(std::function<void()> proc);

// Set by the last-chance handling of a failed start-up: Halt then shows the
// run-time error box with ErrorAddr before the modules shut down, and the
// system's log gets ErrorLogDetail (when not empty) as one more line after
// the box's text; the box itself says no more.
extern bool ErrorPending;
extern std::uintptr_t ErrorAddr;
extern std::string ErrorLogDetail;

// Ends the process: exit steps, the run-time error box when ErrorAddr is
// set, module shut-down, the platform's own shut-down, then exit with
// ExitCode. Never returns; may be called from anywhere.
[[noreturn]] void Halt();
[[noreturn]] void Halt(int code);

// First thing in a process: the backend's own set-up (sys::PrepareProcess),
// then the system code page's lead bytes for the text rules (SetLeadBytes).
// Until it runs every byte is a character of its own.
void PrepareRunTime();

// Set by PlatformStartup (Forms.h): Halt sits below the application object
// and the boxes, and reaches them only through these.
namespace sysinit {
// Shows the run-time error box "Runtime error NNN at XXXXXXXX"; the
// system's log also gets `logDetail` (see ErrorLogDetail).
extern void (*ShowRunErrorBox)(int code, std::uintptr_t address, std::string_view logDetail);
// The platform's own shut-down (frees the application object).
extern void (*PlatformShutdown)();
}  // namespace sysinit

// The name the program's failures go under in the system's log.
inline constexpr const char* kFailureSource = "Quillob";

// Reports a failure where an unattended run's user looks: `text` (one line,
// or a box's caption and text on two) on standard error, then the same in
// the system's log of failures (sys::ReportFailure), followed there by
// `logDetail` as one more line when it is not empty. With
// `toStandardError` false (a box that is also shown) only the log. The log
// never changes the outcome: one that cannot be written is passed over.
void ReportFailure(std::string_view text, bool toStandardError = true, std::string_view logDetail = {});

// "Runtime error     at 00000000" with the number right-aligned in the
// three blanks and the address over the eight zeros, upper-case hex.
std::string RunErrorText(int code, std::uintptr_t address);
