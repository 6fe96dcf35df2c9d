/* Test aid: the text Event Viewer shows for an event, found the way it
 * finds it: the source's EventMessageFile value under
 * HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>,
 * its environment references expanded, that module loaded as data and the
 * event's ID formatted from its message table with the event's strings.
 *
 *   event_text.exe SOURCE ID [STRING...]
 *
 * Prints module=<the message file> and text=<the formatted text> (UTF-8;
 * a CR shown as \r, an LF as \n) and exits 0. Exits 1 with the reason on
 * standard error when the source names no message file, the file cannot
 * be loaded or holds no such message; 2 for bad arguments.
 *
 *   event_text.exe Quillob 1 "Cannot open file ..."
 *     module=Z:\tmp\q\Quillob.exe
 *     text=Cannot open file ...
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void PrintText(const char* name, const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* buf = (char*)malloc(n > 0 ? (size_t)n : 1);
    if (!buf || n <= 0 || !WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, n, NULL, NULL)) {
        free(buf);
        printf("%s=\n", name);
        return;
    }
    printf("%s=", name);
    for (const char* p = buf; *p; ++p) {
        if (*p == '\r') fputs("\\r", stdout);
        else if (*p == '\n') fputs("\\n", stdout);
        else putchar(*p);
    }
    putchar('\n');
    fflush(stdout);
    free(buf);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: event_text.exe SOURCE ID [STRING...]\n");
        return 2;
    }
    wchar_t key[512];
    swprintf(key, 512, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%ls", argv[1]);
    wchar_t file[MAX_PATH * 2];
    DWORD size = sizeof file;
    LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, L"EventMessageFile",
                              RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL, file, &size);
    if (rc != ERROR_SUCCESS) {
        fprintf(stderr, "event_text: no EventMessageFile for %ls (%ld)\n", argv[1], (long)rc);
        return 1;
    }
    wchar_t path[MAX_PATH * 2];
    if (!ExpandEnvironmentStringsW(file, path, MAX_PATH * 2)) {
        fprintf(stderr, "event_text: cannot expand %ls (%lu)\n", file, GetLastError());
        return 1;
    }
    PrintText("module", path);
    HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        fprintf(stderr, "event_text: cannot load %ls (%lu)\n", path, GetLastError());
        return 1;
    }
    DWORD_PTR strings[64];
    int count = argc - 3 < 64 ? argc - 3 : 64;
    for (int i = 0; i < count; ++i) strings[i] = (DWORD_PTR)argv[3 + i];
    wchar_t* text = NULL;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             module, (DWORD)wcstoul(argv[2], NULL, 10), 0, (LPWSTR)&text, 0,
                             (va_list*)strings);
    if (n == 0) {
        fprintf(stderr, "event_text: no message %ls in %ls (%lu)\n", argv[2], path, GetLastError());
        FreeLibrary(module);
        return 1;
    }
    PrintText("text", text);
    LocalFree(text);
    FreeLibrary(module);
    return 0;
}
