// Where a code address lies, for the last-chance boxes.
#include "Files.h"
#include "Forms.h"
#include "backend/Process.h"

std::uintptr_t ModuleOffset(std::uintptr_t address) {
    std::uintptr_t base = 0;
    std::string path;
    return address && sys::LocateCode(address, &base, &path) ? address - base : address;
}

AnsiString ModuleFileName(std::uintptr_t address) {
    std::uintptr_t base = 0;
    std::string path;
    // The main program's own entry may carry no name: it is the executable.
    if (address && sys::LocateCode(address, &base, &path) && !path.empty())
        return ExtractFileName(path);
    return ExtractFileName(ParamStr0());
}
