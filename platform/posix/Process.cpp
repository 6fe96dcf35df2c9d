// The process on POSIX: start-up set-up, the executable, code addresses,
// pages for large buffers and the rights on a folder.
#include "backend/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "Calls.h"

namespace sys {

namespace {

// The folder the process started in: a relative name of the executable is
// relative to it. Kept before anything could change it.
std::string& StartFolder() {
    static std::string folder;
    return folder;
}

std::string CurrentFolder() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.c_str();
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

// `name` made absolute against the start folder, "." and ".." and doubled
// slashes left for realpath to settle.
std::string AgainstStart(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    const std::string& start = StartFolder();
    if (start.empty()) return {};
    return start.back() == '/' ? start + name : start + "/" + name;
}

// What the kernel resolves `name` to, links and all; without /proc too.
OsError RealName(const std::string& name, std::string* real) {
    char* r = ::realpath(name.c_str(), nullptr);
    if (!r) return errno;
    real->assign(r);
    std::free(r);
    return 0;
}

// The first executable file called `name` in PATH's folders, as a shell
// would start it; "" when there is none.
std::string SearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        std::string dir(rest.substr(0, end));
        if (dir.empty()) dir = ".";  // an empty entry is the current folder
        const std::string candidate = AgainstStart(dir + "/" + name);
        struct stat st {};
        if (!candidate.empty() && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == rest.size()) return {};
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

// A write past a file-size limit, or to a standard error that nobody
// reads any more (`Quillob 2>&1 | true`), fails as a write; neither signal
// may end the run or change its exit code.
void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    StartFolder() = CurrentFolder();
}

// /proc/self/exe where there is a /proc; without it (a chroot, a bare
// container) the name the program was started by: the kernel's record of
// it (the auxiliary vector's AT_EXECFN), else argv[0], taken against the
// start folder or looked up in PATH as a shell does.
OsError ExecutablePath(std::string* path) {
    path->clear();
#ifdef __linux__
    char buf[PATH_MAX];
    const ssize_t n = posix::Retried(::readlink, "/proc/self/exe", static_cast<char*>(buf), sizeof buf);
    if (n == static_cast<ssize_t>(sizeof buf)) return ENAMETOOLONG;  // cut short
    if (n > 0) {
        path->assign(buf, static_cast<std::size_t>(n));
        return 0;
    }
    std::string started;
    if (const auto* execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); execfn && *execfn)
        started = AgainstStart(execfn);
    if (started.empty() || RealName(started, path) != 0) {
        const std::string arg0 = program_invocation_name ? program_invocation_name : "";
        if (arg0.empty()) return ENOENT;
        started = arg0.find('/') != std::string::npos ? AgainstStart(arg0) : SearchPath(arg0);
        if (started.empty()) started = AgainstStart(arg0);  // for the message: as far as it goes
        if (started.empty()) return ENOENT;
        if (const OsError e = RealName(started, path)) {
            *path = started;
            return e;
        }
    }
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
