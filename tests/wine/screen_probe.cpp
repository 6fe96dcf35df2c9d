// Test aid: the program as it runs, except that it waits, handling its
// messages, once the edit box shows the input's path and before the input
// is read, until the file named by its first argument exists (or a minute
// has passed). While it waits, another program can read the window as a
// user sees it mid-job; then the job goes on as Quillob.exe's does.
//   screen_probe.exe Z:\tmp\t1\let-go
#include <windows.h>

#include <cstdint>

#include "Files.h"
#include "Quillob.h"
#include "ScrubOps.h"

namespace {

const char* gRelease = "";

void WaitWhileShown(std::uint64_t) {
    static bool waited = false;
    if (waited || !QuillobberForm || QuillobberForm->edtFilePath->Text().empty()) return;
    waited = true;
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(gRelease) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 60000) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gRelease = argv[1];
    BeforeFileRead = WaitWhileShown;
    QuillobMain(1, argv);
}
