// The process on Windows: start-up set-up, the executable, code addresses
// and large memory blocks.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <new>
#include <string>

#include "backend/Process.h"

namespace sys {
namespace {

std::string ModulePath(HMODULE module) {
    std::string buf(MAX_PATH, '\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameA(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);  // cut short: try a larger buffer
    }
}

}  // namespace

void PrepareProcess() {
    // No system dialog for a missing disk or a failed open: the program
    // reports its own errors.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string ExecutablePath() { return ModulePath(nullptr); }

bool LocateCode(std::uintptr_t address, std::uintptr_t* base, std::string* modulePath) {
    HMODULE module = nullptr;
    if (!address ||
        !::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(address), &module))
        return false;
    *base = reinterpret_cast<std::uintptr_t>(module);
    *modulePath = ModulePath(module);
    return true;
}

// Whole files get their own pages straight from the system, returned to it
// as soon as they are freed.
static constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

char* AllocateBytes(std::size_t capacity) {
    if (capacity < kLargeBlock) return new char[capacity];
    void* p = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    return static_cast<char*>(p);
}

void FreeBytes(char* data, std::size_t capacity) noexcept {
    if (!data) return;
    if (capacity < kLargeBlock)
        delete[] data;
    else
        ::VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace sys
