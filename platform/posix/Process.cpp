// The process on POSIX: start-up set-up, the executable, code addresses,
// pages for large buffers and the rights on a folder.
#include "backend/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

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

// Huge pages where the system has them: a gigabyte then costs hundreds of
// page faults, not 250000.
void* MapPages(std::size_t bytes) noexcept {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a Linux hint; elsewhere ordinary pages
#endif
    return p;
}

void UnmapPages(void* pages, std::size_t bytes) noexcept {
    if (pages) ::munmap(pages, bytes);
}

bool HasFailureLog() noexcept { return false; }

// Standard error is the log here: cron mails it, systemd's journal keeps it.
void ReportFailure(std::string_view, std::string_view) noexcept {}

// The effective user's rights, as opening a file there would be judged.
// (UserSettingsFolder and MakeUserSettingsFolder live with the store, in
// RegistryStore.cpp: the store keeps its file in that folder.)
bool MayCreateFilesIn(const std::string& folder) {
    return posix::Retried(::faccessat, AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace sys
