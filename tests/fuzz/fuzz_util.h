// Shared by the fuzz targets: a failed property prints what it saw and
// aborts, so libFuzzer keeps the input as a crash artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Bytes shown with C escapes, so CR, LF and NUL are visible.
inline std::string Shown(std::string_view s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            r += buf;
        }
    }
    return r + "\"";
}

struct Shows {
    const char* label;
    std::string_view bytes;
};

[[noreturn]] inline void Fail(const char* what, std::initializer_list<Shows> seen) {
    std::fprintf(stderr, "PROPERTY FAILED: %s\n", what);
    for (const Shows& s : seen) std::fprintf(stderr, "  %s: %s\n", s.label, Shown(s.bytes).c_str());
    std::abort();
}

inline void Check(bool ok, const char* what, std::initializer_list<Shows> seen) {
    if (!ok) Fail(what, seen);
}

inline std::string_view Bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
