/* Test aid: holds a file open the way another program would, until told to
 * let go.
 *
 *   file_holder MODE FILE [MARKER]
 *
 * MODE  write   open for writing, shared with nobody (created if missing)
 *       reader  open for reading, letting others read, write and delete
 *
 * Prints "held" on a line of its own once the file is open, then waits
 * until its standard input ends or, when MARKER is given, until a file of
 * that name exists. Exit codes: 0 let go, 1 could not open (the Windows
 * error code follows on stdout), 2 usage.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Blocks until the standard input ends (the test closed its end). */
static void WaitForEndOfInput(void) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[64];
    DWORD got;
    while (ReadFile(in, buf, sizeof buf, &got, NULL) && got > 0) {
    }
}

/* Polls for the marker: this aid has no other event to wait on. */
static void WaitForMarker(const char* marker) {
    while (GetFileAttributesA(marker) == INVALID_FILE_ATTRIBUTES) Sleep(10);
}

int main(int argc, char** argv) {
    DWORD access, share, disposition;
    HANDLE h;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: file_holder write|reader FILE [MARKER]\n");
        return 2;
    }
    if (strcmp(argv[1], "write") == 0) {
        access = GENERIC_WRITE;
        share = 0;
        disposition = OPEN_ALWAYS;
    } else if (strcmp(argv[1], "reader") == 0) {
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        disposition = OPEN_EXISTING;
    } else {
        fprintf(stderr, "file_holder: unknown mode %s\n", argv[1]);
        return 2;
    }
    h = CreateFileA(argv[2], access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        printf("failed %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    if (argc == 4)
        WaitForMarker(argv[3]);
    else
        WaitForEndOfInput();
    CloseHandle(h);
    return 0;
}
