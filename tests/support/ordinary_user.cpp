/*
 * Chooses by system who runs `fn`: a plain call on Windows, elsewhere RunAsOrdinaryUser, with the
 * system's temporary folder as the one the user must be able to enter.
 */
#include "support/ordinary_user.h"

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>

#include "support/posix.h"
#endif

namespace support {

#ifdef _WIN32
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& fn) { return fn(); }
bool AnotherUserActs() { return false; }
#else
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& fn) {
    return RunAsOrdinaryUser(std::filesystem::temp_directory_path().string(), fn);
}
bool AnotherUserActs() { return ::geteuid() == 0 && CanBecomeNobody(); }
#endif

}  // namespace support
