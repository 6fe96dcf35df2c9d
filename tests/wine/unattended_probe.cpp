// Test aid: the program as it runs where its window station is or is not
// visible. The first argument stands for the station's UOI_FLAGS (1 is
// WSF_VISIBLE); the rest runs as Quillob.exe does.
//   unattended_probe.exe 0   -> boxes on standard error, no idle window
#include <windows.h>

#include <cstdlib>

#include "Quillob.h"
#include "Backend.h"

namespace {
DWORD gFlags = WSF_VISIBLE;
bool InjectedStation() { return winbackend::StationVisible(gFlags); }
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gFlags = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 0));
    winbackend::ScreenVisibleProbe = InjectedStation;
    QuillobMain(1, argv);
}
