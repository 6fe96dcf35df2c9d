// The whole job done by hand on the plain Win32 API: what
// bench/wine_whole_run.sh holds Quillob.exe against. The same window (label,
// edit box, button, list box; the program's manifest), and at the first tick
// of a 200 ms timer: the two settings through GetPrivateProfileString, the
// input read whole, its lines added to the list box between WM_SETREDRAW
// off and on, the cut, the eleven replacements, the lines set again and the
// same bytes written beside the input under "Mod" + its name. Byte for byte
// the program's output on a single-byte code page (the script compares
// them); none of the program's checks, messages or failure paths.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND gList, gEdit;

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::string Setting(const char* section, const char* key, const std::string& ini) {
    char value[4096];
    GetPrivateProfileStringA(section, key, "", value, sizeof value, ini.c_str());
    return Trim(value);
}

// Lines by the list's rule: CR, LF or CR LF ends one; a NUL ends the text.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t e = i;
        while (e < n && text[e] != '\r' && text[e] != '\n' && text[e] != '\0') ++e;
        lines.push_back(text.substr(i, e - i));
        if (e < n && text[e] == '\0') break;
        if (e < n && text[e] == '\r') ++e;
        if (e < n && text[e] == '\n') ++e;
        i = e;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

void Fill(const std::vector<std::string>& lines) {
    SendMessageA(gList, WM_SETREDRAW, FALSE, 0);
    SendMessageA(gList, LB_RESETCONTENT, 0, 0);
    for (const std::string& l : lines) SendMessageA(gList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(l.c_str()));
    SendMessageA(gList, WM_SETREDRAW, TRUE, 0);
}

std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (std::size_t at; (at = s.find(from, i)) != std::string::npos; i = at + from.size())
        out.append(s, i, at - i).append(to);
    return out.append(s, i, std::string::npos);
}

void Job() {
    char exe[MAX_PATH];
    const DWORD len = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string ini(exe, len);
    ini = ini.substr(0, ini.find_last_of("\\:") + 1) + "Quillob.ini";
    const std::string file = Setting("FileLocation", "FilePath", ini);
    const std::string limit = Setting("FileLimits", "MaxFileSize", ini);
    long maxSize = limit.empty() ? 100000 : std::strtol(limit.c_str(), nullptr, 10);
    if (maxSize > 100000) maxSize = 100000;
    SetWindowTextA(gEdit, file.c_str());

    HANDLE in = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    GetFileSizeEx(in, &size);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    ReadFile(in, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(in);
    bytes.resize(got);

    std::vector<std::string> lines = Split(bytes);
    Fill(lines);
    std::string text = Join(lines);
    if (static_cast<long long>(text.size()) > maxSize) {
        text = text.substr(0, maxSize > 0 ? static_cast<std::size_t>(maxSize) : 0);
        lines = Split(text);
        Fill(lines);
        text = Join(lines);
    }
    static const char* const kRules[][2] = {{"\"", ""}, {";", " "}, {"/", " "}, {"\\", " "},
                                            {"?", " "}, {"\t", " "}, {"(", ""},  {")", ""},
                                            {"{", ""},  {"}", ""},   {"  ", ""}};
    for (const auto& r : kRules) text = ReplaceAll(text, r[0], r[1]);
    lines = Split(text);
    Fill(lines);
    text = Join(lines);

    const std::size_t cut = file.find_last_of("\\:") + 1;  // npos + 1 == 0
    const std::string output = file.substr(0, cut) + "Mod" + file.substr(cut);
    HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    CloseHandle(out);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
            KillTimer(hwnd, 1);
            Job();
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcA(hwnd, msg, wp, lp);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "PlainJob";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "PlainJob", "Form1", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                524, 355, nullptr, nullptr, instance, nullptr);
    CreateWindowExA(0, "STATIC", "Output File Path", WS_CHILD | WS_VISIBLE | SS_CENTER, 6, 42, 483, 13, hwnd,
                    nullptr, instance, nullptr);
    gEdit = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 6, 16, 483,
                            21, hwnd, nullptr, instance, nullptr);
    CreateWindowExA(0, "BUTTON", "Test", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 439, 54, 51, 25, hwnd, nullptr,
                    instance, nullptr);
    gList = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 8, 89, 487,
                            207, hwnd, nullptr, instance, nullptr);
    ShowWindow(hwnd, show);
    SetTimer(hwnd, 1, 200, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
