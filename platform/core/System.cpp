/*
 * Runs the program's start and end. InitUnits starts units in order and records them, and Halt is
 * the way out: exit procedures, the error box if an error is pending, finalization in reverse
 * order, platform shutdown, then the process ends. The globals carry the exit code and error
 * details to that last stage.
 */
#include "System.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SysUtils.h"
#include "backend/Process.h"
#include "backend/Text.h"

int ExitCode = 0;
bool ErrorPending = false;
std::uintptr_t ErrorAddr = 0;
std::string ErrorLogDetail;

namespace sysinit {
void (*ShowRunErrorBox)(int code, std::uintptr_t address, std::string_view logDetail) = nullptr;
void (*PlatformShutdown)() = nullptr;
}  // namespace sysinit

namespace {
std::vector<const TUnitInfo*>& Started() {
    static std::vector<const TUnitInfo*> started;
    return started;
}
std::vector<std::function<void()>>& ExitProcs() {
    static std::vector<std::function<void()>> procs;
    return procs;
}
}  // namespace

void FinalizeUnits() {
    auto& started = Started();
    while (!started.empty()) {
        const TUnitInfo* unit = started.back();
        started.pop_back();  // removed first, so a raising step never runs twice
        if (unit->Finalization) unit->Finalization();
    }
}

void InitUnits(std::span<const TUnitInfo> units) {
    for (const TUnitInfo& unit : units) {
        // Recorded before its Initialization runs, so a unit that fails halfway is finalized along
        // with the earlier ones. Only the address is kept, so the unit table must outlive the run.
        Started().push_back(&unit);
        try {
            if (unit.Initialization) unit.Initialization();
        } catch (...) {
            FinalizeUnits();
            throw;
        }
    }
}

void PrepareRunTime() {
    sys::PrepareProcess();
    // Until this call every byte counts as a whole character.
    SetLeadBytes(sys::SystemLeadBytes());
}

void ReportFailure(std::string_view text, bool toStandardError, std::string_view logDetail) {
    if (toStandardError) {
        // The precision is needed because a string_view has no terminating NUL.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }
    if (logDetail.empty()) {
        sys::ReportFailure(kFailureSource, text);
    } else {
        sys::ReportFailure(kFailureSource, std::string(text) + "\n" + std::string(logDetail));
    }
}

void AddExitProc(std::function<void()> proc) { ExitProcs().push_back(std::move(proc)); }

std::string RunErrorText(int code, std::uintptr_t address) {
    char buf[40];
    // Code 5 at 0x40A1B2 gives "Runtime error   5 at 0040A1B2"; longer addresses keep their low 32
    // bits.
    std::snprintf(buf, sizeof buf, "Runtime error %3d at %08X", code,
                  static_cast<unsigned>(address & 0xFFFFFFFFu));
    return buf;
}

void Halt(int code) {
    ExitCode = code;
    Halt();
}

void Halt() {
    auto& procs = ExitProcs();
    while (!procs.empty()) {
        // Last added runs first. Each is removed before it runs, so one that calls Halt again
        // continues with the rest instead of repeating itself.
        auto proc = std::move(procs.back());
        procs.pop_back();
        proc();
    }
    if (ErrorPending && sysinit::ShowRunErrorBox) sysinit::ShowRunErrorBox(ExitCode, ErrorAddr, ErrorLogDetail);
    FinalizeUnits();
    if (sysinit::PlatformShutdown) sysinit::PlatformShutdown();
    // _Exit need not flush open streams, so it is done here.
    std::fflush(nullptr);
    // No C++ static destructors: the toolkit's globals may outlive its
    // application object in any order, and every file was already closed.
    std::_Exit(ExitCode);
}
