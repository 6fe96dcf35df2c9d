// The tests' view of a TRegistry's open key, which the program itself never
// asks for (TRegistry names this struct its friend).
#pragma once

#include "Registry.h"

struct TRegistryProbe {
    // 0 when no key is open.
    static regsvc::Key CurrentKey(const TRegistry& r) noexcept { return r.FCurrentKey; }
    static const AnsiString& CurrentPath(const TRegistry& r) noexcept { return r.FCurrentPath; }
    // The rights every key is opened with.
    static std::uint32_t Access(const TRegistry& r) noexcept { return r.FAccess; }
};
