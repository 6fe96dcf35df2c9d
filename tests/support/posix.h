// POSIX-only test helpers: the user nobody, file modes, the umask and the
// file-size limit. Portable tests must not include this header.
//
//   if (!UnprivilegedRunPossible()) GTEST_SKIP() << "no unprivileged user";
//   std::optional<std::string> what = RunAsOrdinaryUser(dir, [] { return Probe(); });
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace support {

constexpr uid_t kNobody = 65534;

// Root can drop to nobody here (a child tries it once; the answer is kept).
bool CanBecomeNobody();

// A user whom file modes bind can be had: we are one, or we can become nobody.
bool UnprivilegedRunPossible();

// Runs `fn` as a user whom file modes bind and returns what it returned:
// in this process when we are not root, else in a child that drops to nobody
// and must be able to enter `reachableDir`. nullopt when no such user can be
// had. `fn` must not use gtest assertions; the caller checks its result.
std::optional<std::string> RunAsOrdinaryUser(const std::string& reachableDir,
                                             const std::function<std::string()>& fn);

// Hands a file or folder to nobody when we are root (no-op otherwise), so it
// is that user's own.
void GiveToNobody(const std::string& path);

// The permission bits of `path` (following links); ~0u when it is missing.
unsigned ModeOf(const std::string& path);

// Caps the size any file may grow to, so a write stores fewer bytes than
// asked; the signal that would end the process is ignored meanwhile.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes);
    ~FileSizeCap();
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t m);
    ~UmaskGuard();
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

}  // namespace support
