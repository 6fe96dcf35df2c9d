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
    if (Locate(address, info) && info.dli_fname && *info.dli_fname) {
        AnsiString name = ExtractFileName(info.dli_fname);
        // The main program reports the name it was started under.
        if (AnsiString exe = ParamStr0(); ExtractFileName(exe) == name || name.empty())
            return ExtractFileName(exe);
        return name;
    }
    return ExtractFileName(ParamStr0());
}
