// The Application event log, where sys::ReportFailure writes. Private to
// the win32 backend and its tests.
#pragma once

#include <string>

namespace win32 {

// The event id of every failure the program reports.
inline constexpr unsigned long kFailureEventId = 1;

// Writes one error event of `source` with `text` as its one string; false
// when the log could not be written. Tests replace it to see what would be
// reported, or to make the log refuse.
extern bool (*WriteEvent)(const std::wstring& source, const std::wstring& text);

}  // namespace win32
