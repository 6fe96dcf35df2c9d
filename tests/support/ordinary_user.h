// Another user, for the rules that depend on who acts: a read-only mode,
// a link planted in a shared folder. Portable; each system has its own
// answer (ordinary_user.cpp).
//
//   std::optional<std::string> wrong = support::AsOrdinaryUser([] { return Check(); });
//   if (!wrong) GTEST_SKIP() << "no user whom modes bind";
//   EXPECT_EQ(*wrong, "");
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace support {

// Runs `fn` as a user whom file modes and attributes bind and returns what
// it returned. POSIX: here when this process is not root, else in a child
// that drops to nobody (which must be able to reach the system's temporary
// folder); Windows: here, as a read-only attribute binds every user.
// nullopt when no such user can be had. `fn` must not use gtest assertions
// (it may run in a child): it returns what went wrong as text.
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& fn);

// Whether AsOrdinaryUser runs `fn` as a user other than this process's own
// (POSIX, as root). Without one, what another user does cannot be staged.
bool AnotherUserActs();

}  // namespace support
