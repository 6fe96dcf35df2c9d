// Byte strings in the system's ANSI code page, turned into the wide text
// that the Windows W functions take. Private to the win32 backend.
#pragma once

#include <string>

namespace win32 {

// `text` read in the ANSI code page (CP_ACP). "" for "" and on failure,
// with the reason in GetLastError().
std::wstring WideFromAnsi(const std::string& text);

}  // namespace win32
