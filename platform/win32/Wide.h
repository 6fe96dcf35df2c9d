// Byte strings in the system's ANSI code page, turned into the wide text
// that the Windows W functions take, and names of any length. Private to
// the win32 backend.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// `text` read in the ANSI code page (CP_ACP) as the A functions read it:
// nothing is refused. "" for "".
std::wstring WideFromAnsi(std::string_view text);

inline std::u16string U16(std::wstring_view s) { return {s.begin(), s.end()}; }
inline std::wstring Wide(std::u16string_view s) { return {s.begin(), s.end()}; }

// `name` made absolute by the system's rule (GetFullPathNameW): "." and
// ".." folded, "/" turned into "\\". 0 or the system's code.
unsigned long FullPathW(const std::wstring& name, std::wstring* full);

// The file name `name` (program bytes) for the wide file functions: as it
// is while its full path stays below MAX_PATH, else the "\\\\?\\" form of
// its full path ("\\\\?\\UNC\\" for a share), which has no length limit.
// `longForm` asks for that form at any length, for callers that add to the
// name (a temporary beside it). Names already in "\\\\?\\" or "\\\\.\\" form,
// and devices, stay as they are. 0 or the system's code.
//   "C:\\a\\in.txt" -> L"C:\\a\\in.txt";  300 letters deep -> L"\\\\?\\C:\\a\\...\\in.txt"
unsigned long WideName(const std::string& name, std::wstring* wide, bool longForm = false);
// The same for a name already wide.
unsigned long LongName(std::wstring name, std::wstring* wide, bool longForm = false);

}  // namespace win32
