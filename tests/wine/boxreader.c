/* Test aid: reads and answers the program's windows from outside, as a user
 * would see them. Runs the steps given on its command line in order:
 *
 *   --exe PATH   only windows of processes whose image is PATH count
 *                (several tests share one desktop); give it first
 *   --stderr PATH  the next --start gives the program PATH (made anew) as
 *                its standard error, as a redirection in cmd does
 *   --start N CMD  runs the command line CMD (program first, quoted when it
 *                has blanks) with the show command N (STARTF_USESHOWWINDOW);
 *                only that program's windows count, as with --exe
 *   --oserror N  prints oserror, the system's text for error code N, trimmed
 *   --exit       waits until the program started ends; prints exit
 *   --box        waits for a message box (dialog class #32770) and prints
 *                box.caption, box.text, box.icon (yes/no) and box.owner
 *                (the owner window's title, or "(none)")
 *   --ok         presses OK on that box and waits until it is gone
 *   --form       waits for the window "Form1" and prints form.frame
 *                (left,top,width,height), form.client (width,height),
 *                form.border (what the frame adds to the client area for
 *                its style), form.state (normal, maximized, hidden) and
 *                app.title / app.state (the owner: the application window)
 *   --edit       waits for the window "Form1" to show a text in its edit box
 *                and prints form.edit, read with WM_GETTEXT as UTF-16
 *   --touch PATH makes an empty file PATH (a signal to a test program)
 *   --close      asks "Form1" to close (WM_CLOSE)
 *   --ping       from the moment "Form1" is found until it is gone, sends it
 *                WM_NULL with SendMessageTimeout (250 ms) every 100 ms, as
 *                Windows does to find programs that do not respond. Once its
 *                edit box holds text (the job has begun its load), it also
 *                asks whether the session may end, sends a close and types
 *                into the edit box. Prints ping.answered, ping.unanswered,
 *                ping.injob (answered once the job had begun) and endsession
 *                (the answer to the query, or "unanswered")
 *   --activate   makes a window of its own the active one, then activates
 *                Form1's owner (the application window, as the task bar
 *                button and Alt+Tab do) and prints activate.window (the
 *                title of the window that is then active) and
 *                activate.focus (the class of the control with the focus)
 *   --altf4      presses Alt+F4
 *   --names      waits for the window "Form1" and prints what a screen reader
 *                reads through MSAA (oleacc's AccessibleObjectFromWindow and
 *                get_accName): names.window (the window's), then for
 *                each control, top of the z-order first, names.<class>, and
 *                names.order (the classes in z-order, comma-separated)
 *   --timeout S  how long each wait may take, in seconds (default 60)
 *
 * Exit code 0 when every step was done, 1 when a wait ran out or a step
 * failed (the reason on standard error), 2 for bad arguments.
 *
 *   boxreader.exe --exe Z:\tmp\t1\Quillob.exe --box --ok --form --close
 */
#include <windows.h>
/* IID_IAccessible defined here: the import library's symbol of that name is
 * a thunk into oleacc.dll, not the GUID. */
#include <initguid.h>
#include <oleacc.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

static wchar_t gExe[MAX_PATH * 2];
static DWORD gTimeoutMs = 60000;
static HWND gBox;
static HANDLE gStarted;
static HANDLE gStderr = INVALID_HANDLE_VALUE;

static void PrintText(const char* name, const wchar_t* text) {
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, (int)sizeof buf, NULL, NULL);
    if (n <= 0) buf[0] = '\0';
    /* One line per item: the box text's line breaks are shown as \n. */
    printf("%s=", name);
    for (const char* p = buf; *p; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n') fputs("\\n", stdout);
        else putchar(*p);
    }
    putchar('\n');
    fflush(stdout);
}

/* Whether the window belongs to another process running the image asked for. */
static BOOL Ours(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId()) return FALSE;
    if (!gExe[0]) return TRUE;
    HANDLE proc = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!proc) return FALSE;
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    BOOL ok = QueryFullProcessImageNameW(proc, 0, image, &size);
    CloseHandle(proc);
    return ok && lstrcmpiW(image, gExe) == 0;
}

struct Search {
    const wchar_t* cls;    /* or NULL */
    const wchar_t* title;  /* or NULL */
    BOOL visibleOnly;
    HWND found;
};

static BOOL CALLBACK Match(HWND hwnd, LPARAM lp) {
    struct Search* s = (struct Search*)lp;
    wchar_t text[256];
    if (s->visibleOnly && !IsWindowVisible(hwnd)) return TRUE;
    if (s->cls) {
        GetClassNameW(hwnd, text, 256);
        if (wcscmp(text, s->cls) != 0) return TRUE;
    }
    if (s->title) {
        GetWindowTextW(hwnd, text, 256);
        if (wcscmp(text, s->title) != 0) return TRUE;
    }
    if (!Ours(hwnd)) return TRUE;
    s->found = hwnd;
    return FALSE;
}

/* Polls the desktop until a window matches or the time runs out. */
static HWND WaitFor(const wchar_t* cls, const wchar_t* title, BOOL visibleOnly) {
    DWORD start = GetTickCount();
    for (;;) {
        struct Search s = {cls, title, visibleOnly, NULL};
        EnumWindows(Match, (LPARAM)&s);
        if (s.found) return s.found;
        if (GetTickCount() - start > gTimeoutMs) return NULL;
        Sleep(50);
    }
}

struct BoxParts {
    HWND text, icon, ok;
};

static BOOL CALLBACK Part(HWND child, LPARAM lp) {
    struct BoxParts* p = (struct BoxParts*)lp;
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    if (lstrcmpiW(cls, L"Static") == 0) {
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            if (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0)) p->icon = child;
        } else if (!p->text) {
            p->text = child;
        }
    } else if (lstrcmpiW(cls, L"Button") == 0 && GetDlgCtrlID(child) == IDOK) {
        p->ok = child;
    }
    return TRUE;
}

static int ReadBox(void) {
    gBox = WaitFor(L"#32770", NULL, TRUE);
    if (!gBox) {
        fprintf(stderr, "boxreader: no message box came\n");
        return 0;
    }
    struct BoxParts parts = {NULL, NULL, NULL};
    EnumChildWindows(gBox, Part, (LPARAM)&parts);
    wchar_t text[2048] = L"";
    GetWindowTextW(gBox, text, 2048);
    PrintText("box.caption", text);
    text[0] = L'\0';
    if (parts.text) GetWindowTextW(parts.text, text, 2048);
    PrintText("box.text", text);
    printf("box.icon=%s\n", parts.icon ? "yes" : "no");
    HWND owner = GetWindow(gBox, GW_OWNER);
    text[0] = L'\0';
    if (owner) GetWindowTextW(owner, text, 2048);
    PrintText("box.owner", owner ? text : L"(none)");
    return 1;
}

static int PressOk(void) {
    if (!gBox) {
        fprintf(stderr, "boxreader: --ok without a box\n");
        return 0;
    }
    struct BoxParts parts = {NULL, NULL, NULL};
    EnumChildWindows(gBox, Part, (LPARAM)&parts);
    PostMessageW(gBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)parts.ok);
    DWORD start = GetTickCount();
    while (IsWindow(gBox)) {
        if (GetTickCount() - start > gTimeoutMs) {
            fprintf(stderr, "boxreader: the box stayed open\n");
            return 0;
        }
        Sleep(50);
    }
    gBox = NULL;
    return 1;
}

static const char* State(HWND hwnd) {
    if (IsIconic(hwnd)) return "minimized";
    if (!IsWindowVisible(hwnd)) return "hidden";
    return IsZoomed(hwnd) ? "maximized" : "normal";
}

static int ReadForm(void) {
    HWND form = WaitFor(NULL, L"Form1", FALSE);
    if (!form) {
        fprintf(stderr, "boxreader: no window Form1\n");
        return 0;
    }
    RECT frame, client, border = {0, 0, 0, 0};
    GetWindowRect(form, &frame);
    GetClientRect(form, &client);
    AdjustWindowRectEx(&border, (DWORD)GetWindowLongW(form, GWL_STYLE), FALSE,
                       (DWORD)GetWindowLongW(form, GWL_EXSTYLE));
    printf("form.frame=%ld,%ld,%ld,%ld\n", frame.left, frame.top, frame.right - frame.left,
           frame.bottom - frame.top);
    printf("form.client=%ld,%ld\n", client.right, client.bottom);
    printf("form.border=%ld,%ld\n", border.right - border.left, border.bottom - border.top);
    printf("form.state=%s\n", State(form));
    HWND app = GetWindow(form, GW_OWNER);
    wchar_t title[256] = L"";
    if (app) GetWindowTextW(app, title, 256);
    PrintText("app.title", app ? title : L"(none)");
    printf("app.state=%s\n", app ? State(app) : "(none)");
    fflush(stdout);
    return 1;
}

static BOOL CALLBACK FindEdit(HWND child, LPARAM lp) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    if (lstrcmpiW(cls, L"Edit") != 0) return TRUE;
    *(HWND*)lp = child;
    return FALSE;
}

/* The edit box's text, asked of the window itself: another process's
 * control text is not kept with the window. Waits until there is one. */
static int ReadEdit(void) {
    HWND form = WaitFor(NULL, L"Form1", FALSE);
    if (!form) {
        fprintf(stderr, "boxreader: no window Form1\n");
        return 0;
    }
    /* The window exists a moment before its controls do: a busy machine
     * shows that moment, so the edit box is waited for too. */
    HWND edit = NULL;
    wchar_t text[2048] = L"";
    DWORD start = GetTickCount();
    for (;;) {
        if (!edit) EnumChildWindows(form, FindEdit, (LPARAM)&edit);
        DWORD_PTR got = 0;
        if (edit && SendMessageTimeoutW(edit, WM_GETTEXT, 2048, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &got) &&
            got > 0)
            break;
        if (GetTickCount() - start > gTimeoutMs) {
            fprintf(stderr, edit ? "boxreader: the edit box stayed empty\n" : "boxreader: Form1 has no edit box\n");
            return 0;
        }
        Sleep(50);
    }
    PrintText("form.edit", text);
    return 1;
}

/* The name MSAA gives the object `id` of the window (OBJID_CLIENT: what a
 * screen reader announces for a control, or a window's title), "" when
 * none. */
static void AccName(HWND hwnd, LONG id, wchar_t* out, int size) {
    out[0] = L'\0';
    IAccessible* acc = NULL;
    HRESULT hr = AccessibleObjectFromWindow(hwnd, (DWORD)id, &IID_IAccessible, (void**)&acc);
    if (FAILED(hr) || !acc) {
        fprintf(stderr, "boxreader: no MSAA object for %p (%08lx)\n", (void*)hwnd, (unsigned long)hr);
        return;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = NULL;
    if (acc->lpVtbl->get_accName(acc, self, &name) == S_OK && name) {
        lstrcpynW(out, name, size);
        SysFreeString(name);
    }
    acc->lpVtbl->Release(acc);
}

static int ReadNames(void) {
    HWND form = WaitFor(NULL, L"Form1", FALSE);
    if (!form) {
        fprintf(stderr, "boxreader: no window Form1\n");
        return 0;
    }
    CoInitialize(NULL);
    wchar_t text[512], cls[64], order[512] = L"";
    AccName(form, OBJID_CLIENT, text, 512);
    PrintText("names.window", text);
    for (HWND c = GetWindow(form, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        GetClassNameW(c, cls, 64);
        AccName(c, OBJID_CLIENT, text, 512);
        char name[80];
        snprintf(name, sizeof name, "names.%ls", cls);
        PrintText(name, text);
        if (order[0]) wcscat(order, L",");
        wcsncat(order, cls, 400 - wcslen(order));
    }
    PrintText("names.order", order);
    CoUninitialize();
    return 1;
}

static int Touch(const wchar_t* path) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "boxreader: cannot make %ls (%lu)\n", path, GetLastError());
        return 0;
    }
    CloseHandle(f);
    return 1;
}

static int CloseForm(void) {
    HWND form = WaitFor(NULL, L"Form1", FALSE);
    if (!form) {
        fprintf(stderr, "boxreader: no window Form1 to close\n");
        return 0;
    }
    PostMessageW(form, WM_CLOSE, 0, 0);
    return 1;
}

static int Ping(void) {
    HWND form = WaitFor(NULL, L"Form1", FALSE), edit = NULL;
    if (!form) {
        fprintf(stderr, "boxreader: no window Form1 to ping\n");
        return 0;
    }
    int answered = 0, unanswered = 0, injob = 0, jobSeen = 0;
    DWORD_PTR result = 0;
    while (IsWindow(form)) {
        /* The title comes before the controls: look until the edit box is there. */
        if (!edit) EnumChildWindows(form, FindEdit, (LPARAM)&edit);
        if (SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, 250, &result)) {
            ++answered;
            injob += jobSeen;
        } else if (IsWindow(form)) {
            ++unanswered;
        }
        if (!jobSeen && edit &&
            SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 250, &result) && result > 0) {
            jobSeen = 1;
            /* Windows gives a program 5 s to answer the end of a session. */
            if (SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &result))
                printf("endsession=%lu\n", (unsigned long)result);
            else
                printf("endsession=unanswered\n");
            SendMessageTimeoutW(form, WM_CLOSE, 0, 0, SMTO_NORMAL, 250, &result);
            PostMessageW(edit, WM_CHAR, L'x', 0);
        }
        Sleep(100);
    }
    printf("ping.answered=%d\nping.unanswered=%d\nping.injob=%d\n", answered, unanswered, injob);
    fflush(stdout);
    return 1;
}

static LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

/* The foreground window once it is no longer `not`, or NULL after the time. */
static HWND ForegroundOtherThan(HWND not) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND fg = GetForegroundWindow();
        if (fg && fg != not) return fg;
        if (GetTickCount() - start > gTimeoutMs) return NULL;
        Sleep(50);
    }
}

static int Activate(void) {
    HWND form = WaitFor(NULL, L"Form1", TRUE);
    HWND app = form ? GetWindow(form, GW_OWNER) : NULL;
    if (!app) {
        fprintf(stderr, "boxreader: no window Form1 with an owner to activate\n");
        return 0;
    }
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"BoxreaderElsewhere";
    RegisterClassW(&wc);
    HWND mine = CreateWindowExW(0, wc.lpszClassName, L"Elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, 200, 100, NULL, NULL, wc.hInstance, NULL);
    SetForegroundWindow(mine);
    MSG msg;
    DWORD start = GetTickCount();
    while (GetForegroundWindow() != mine && GetTickCount() - start < gTimeoutMs) {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(20);
    }
    SetForegroundWindow(app);
    HWND fg = ForegroundOtherThan(mine);
    /* The active window may pass activation on a moment later. */
    Sleep(300);
    fg = GetForegroundWindow();
    wchar_t text[256] = L"";
    if (fg) GetWindowTextW(fg, text, 256);
    PrintText("activate.window", fg == app ? L"(the application window)" : text);
    GUITHREADINFO gui;
    memset(&gui, 0, sizeof gui);
    gui.cbSize = sizeof gui;
    text[0] = L'\0';
    if (fg && GetGUIThreadInfo(GetWindowThreadProcessId(fg, NULL), &gui) && gui.hwndFocus)
        GetClassNameW(gui.hwndFocus, text, 256);
    PrintText("activate.focus", text[0] ? text : L"(none)");
    DestroyWindow(mine);
    return 1;
}

static int AltF4(void) {
    INPUT in[4];
    memset(in, 0, sizeof in);
    for (int i = 0; i < 4; ++i) in[i].type = INPUT_KEYBOARD;
    in[0].ki.wVk = VK_MENU;
    in[1].ki.wVk = VK_F4;
    in[2].ki.wVk = VK_F4;
    in[2].ki.dwFlags = KEYEVENTF_KEYUP;
    in[3].ki.wVk = VK_MENU;
    in[3].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(4, in, sizeof in[0]) == 4;
}

static int Start(int show, const wchar_t* cmd) {
    wchar_t path[MAX_PATH * 2], line[4096];
    const wchar_t* end = cmd[0] == L'"' ? wcschr(cmd + 1, L'"') : wcschr(cmd, L' ');
    size_t start = cmd[0] == L'"', len = end ? (size_t)(end - cmd) - start : wcslen(cmd);
    if (len >= MAX_PATH * 2 || wcslen(cmd) >= 4096) return 0;
    wmemcpy(path, cmd + start, len);
    path[len] = L'\0';
    GetFullPathNameW(path, MAX_PATH * 2, gExe, NULL);
    wcscpy(line, cmd);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = (WORD)show;
    BOOL inherit = gStderr != INVALID_HANDLE_VALUE;
    if (inherit) {
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdError = gStderr;
    }
    BOOL started = CreateProcessW(gExe, line, NULL, NULL, inherit, 0, NULL, NULL, &si, &pi);
    if (inherit) {
        CloseHandle(gStderr);
        gStderr = INVALID_HANDLE_VALUE;
    }
    if (!started) {
        fprintf(stderr, "boxreader: cannot start %ls (%lu)\n", gExe, GetLastError());
        return 0;
    }
    CloseHandle(pi.hThread);
    gStarted = pi.hProcess;
    return 1;
}

static int WaitExit(void) {
    DWORD code = 0;
    if (!gStarted || WaitForSingleObject(gStarted, gTimeoutMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(gStarted, &code)) {
        fprintf(stderr, "boxreader: the program did not end\n");
        return 0;
    }
    printf("exit=%lu\n", code);
    fflush(stdout);
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const wchar_t* a = argv[i];
        int ok = 1;
        if (wcscmp(a, L"--exe") == 0 && i + 1 < argc) {
            GetFullPathNameW(argv[++i], MAX_PATH * 2, gExe, NULL);
        } else if (wcscmp(a, L"--timeout") == 0 && i + 1 < argc) {
            gTimeoutMs = (DWORD)_wtoi(argv[++i]) * 1000;
        } else if (wcscmp(a, L"--stderr") == 0 && i + 1 < argc) {
            SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
            gStderr = CreateFileW(argv[++i], GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
            if (gStderr == INVALID_HANDLE_VALUE) {
                fprintf(stderr, "boxreader: cannot make %ls (%lu)\n", argv[i], GetLastError());
                ok = 0;
            }
        } else if (wcscmp(a, L"--start") == 0 && i + 2 < argc) {
            ok = Start(_wtoi(argv[i + 1]), argv[i + 2]);
            i += 2;
        } else if (wcscmp(a, L"--oserror") == 0 && i + 1 < argc) {
            wchar_t text[1024] = L"";
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                           (DWORD)_wtoi(argv[++i]), 0, text, 1024, NULL);
            for (size_t n = wcslen(text); n > 0 && iswspace(text[n - 1]); --n) text[n - 1] = L'\0';
            PrintText("oserror", text);
        } else if (wcscmp(a, L"--exit") == 0) {
            ok = WaitExit();
        } else if (wcscmp(a, L"--box") == 0) {
            ok = ReadBox();
        } else if (wcscmp(a, L"--ok") == 0) {
            ok = PressOk();
        } else if (wcscmp(a, L"--form") == 0) {
            ok = ReadForm();
        } else if (wcscmp(a, L"--edit") == 0) {
            ok = ReadEdit();
        } else if (wcscmp(a, L"--touch") == 0 && i + 1 < argc) {
            ok = Touch(argv[++i]);
        } else if (wcscmp(a, L"--close") == 0) {
            ok = CloseForm();
        } else if (wcscmp(a, L"--activate") == 0) {
            ok = Activate();
        } else if (wcscmp(a, L"--altf4") == 0) {
            ok = AltF4();
        } else if (wcscmp(a, L"--names") == 0) {
            ok = ReadNames();
        } else if (wcscmp(a, L"--ping") == 0) {
            ok = Ping();
        } else {
            fprintf(stderr, "boxreader: unknown argument %ls\n", a);
            return 2;
        }
        if (!ok) return 1;
    }
    return 0;
}
