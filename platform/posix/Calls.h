// System calls as this backend makes them: a signal that interrupts one
// never ends it early, and a descriptor is closed on every way out.
//
//   Fd f{Retried(::openat, dir, "in.txt", O_RDONLY | O_CLOEXEC)};
//   if (f.fd < 0) return errno;                  // never EINTR
//   if (int e = Flush(f.fd)) return e;       // fsync, as the test seam sees it
#pragma once

#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include "backend/Files.h"

namespace posix {

// Calls `call(args...)` again for as long as it fails with EINTR, the one
// place where an interrupted call is retried (NFS, FUSE and a toolkit's
// signal handlers all interrupt calls). Failure is -1 with errno set, as
// for every POSIX call this takes. Never for close(): a closed descriptor
// may already be reused, so its EINTR is no retry (see Fd::Close).
template <class Call, class... Args>
auto Retried(Call call, Args... args) {
    for (;;) {
        const auto result = call(args...);
        static_assert(std::is_integral_v<std::remove_const_t<decltype(result)>>);
        if (result != -1 || errno != EINTR) return result;
    }
}

// The table of the system calls that a test sees made (sys::OnSystemCall
// in backend/Files.h): each is made here and nowhere else in this backend,
// so that the seam sees the system's call, not a report of it. 0 or the
// call's errno (or what the seam turns it into).
//   Flush  fsync of a file or of a folder's entries
inline int Flush(int fd) {
    const int e = Retried(::fsync, fd) == 0 ? 0 : errno;
    return sys::OnSystemCall ? sys::OnSystemCall(sys::SystemCall::Flush, "fsync", e) : e;
}

// An open descriptor, closed with its owner; -1 when none.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Close();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    // close()'s result: -1 with errno for a delayed write error. Never
    // retried: on Linux the descriptor is gone whatever close() returns, so
    // EINTR (and EINPROGRESS) say only that the close was cut short, never
    // that what was written is lost.
    int Close() {
        const int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r == 0 || errno == EINTR || errno == EINPROGRESS ? 0 : r;
    }
};

}  // namespace posix
