// The process on POSIX: start-up set-up, the executable, code addresses and
// large memory blocks.
#include "backend/Process.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <new>

#include "Calls.h"

namespace sys {

// A write past a file-size limit, or to a standard error that nobody
// reads any more (`Quillob 2>&1 | true`), fails as a write; neither signal
// may end the run or change its exit code.
void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

OsError ExecutablePath(std::string* path) {
    path->clear();
#ifdef __linux__
    char buf[PATH_MAX];
    const ssize_t n = posix::Retried(::readlink, "/proc/self/exe", static_cast<char*>(buf), sizeof buf);
    if (n < 0) return errno;
    if (n == static_cast<ssize_t>(sizeof buf)) return ENAMETOOLONG;  // cut short
    path->assign(buf, static_cast<std::size_t>(n));
    return 0;
#else
    return ENOSYS;  // /proc/self/exe is Linux's; elsewhere the OS cannot tell here
#endif
}

bool LocateCode(std::uintptr_t address, std::uintptr_t* base, std::string* modulePath) {
    Dl_info info{};
    if (!address || !::dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase)
        return false;
    *base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    *modulePath = info.dli_fname ? info.dli_fname : "";
    return true;
}

// Whole files get their own mapping with huge pages where the system has
// them: reading a gigabyte then costs hundreds of page faults, not 250000.
static constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

char* AllocateBytes(std::size_t capacity) {
    if (capacity < kLargeBlock) return new char[capacity];
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, capacity, MADV_HUGEPAGE);  // a Linux hint; elsewhere ordinary pages
#endif
    return static_cast<char*>(p);
}

void FreeBytes(char* data, std::size_t capacity) noexcept {
    if (!data) return;
    if (capacity < kLargeBlock)
        delete[] data;
    else
        ::munmap(data, capacity);
}

// Standard error is the log here: cron mails it, systemd's journal keeps it.
void ReportFailure(std::string_view, std::string_view) noexcept {}

}  // namespace sys
