// The table of the system calls that a test sees made (sys::OnSystemCall
// in backend/Files.h): each is made here and nowhere else in this backend,
// so that the seam sees the system's call, not a report of it. Each gives
// 0 or the call's GetLastError() (or what the seam turns it into).
//
//   if (DWORD e = win32::FlushFileBuffersCall(h)) return fail(ReplaceStage::Write, e);
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "backend/Files.h"

namespace win32 {

inline DWORD Seen(sys::SystemCall call, std::string_view detail, DWORD e) {
    return sys::OnSystemCall ? static_cast<DWORD>(sys::OnSystemCall(call, detail, static_cast<sys::OsError>(e))) : e;
}

// Flush: a file's bytes to the disk.
inline DWORD FlushFileBuffersCall(HANDLE h) {
    return Seen(sys::SystemCall::Flush, "FlushFileBuffers", ::FlushFileBuffers(h) ? 0 : ::GetLastError());
}

// Flush: a rename written through, its folder's entries with it.
inline DWORD MoveWrittenThroughCall(const wchar_t* from, const wchar_t* to) {
    const DWORD e = ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : ::GetLastError();
    return Seen(sys::SystemCall::Flush, "MoveFileEx write-through", e);
}

// Flush: the registry's hive written back (the store's change made durable).
inline DWORD RegFlushKeyCall(HKEY key) {
    return Seen(sys::SystemCall::Flush, "RegFlushKey", static_cast<DWORD>(::RegFlushKey(key)));
}

// Log: one string handed to the event log; `text` is that string in the
// program's bytes, for the seam.
inline DWORD ReportEventCall(HANDLE log, WORD type, DWORD id, const wchar_t* string, std::string_view text) {
    const wchar_t* strings[] = {string};
    const DWORD e = ::ReportEventW(log, type, 0, id, nullptr, 1, 0, strings, nullptr) ? 0 : ::GetLastError();
    return Seen(sys::SystemCall::Log, text, e);
}

}  // namespace win32
