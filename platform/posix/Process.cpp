// Where a code address lies, for the error boxes.
#include <dlfcn.h>

#include "Forms.h"

static bool Locate(std::uintptr_t address, Dl_info& info) {
    return address && ::dladdr(reinterpret_cast<void*>(address), &info) && info.dli_fbase;
}

std::uintptr_t ModuleOffset(std::uintptr_t address) {
    Dl_info info{};
    return Locate(address, info) ? address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)
                                 : address;
}

AnsiString ModuleFileName(std::uintptr_t address) {
    Dl_info info{};
    // The main program's own entry may carry no name: it is the executable.
    if (Locate(address, info) && info.dli_fname && *info.dli_fname)
        return ExtractFileName(info.dli_fname);
    return ExtractFileName(ParamStr0());
}
