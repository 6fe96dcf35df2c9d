// The shared core-test helpers make their scratch folders with mkdtemp,
// which mingw-w64 lacks; this stands in for it in the Windows build.
#pragma once

#include <direct.h>
#include <io.h>

#include <cstring>

inline char* mkdtemp(char* templ) {
    if (_mktemp_s(templ, std::strlen(templ) + 1) != 0 || _mkdir(templ) != 0) return nullptr;
    return templ;
}
