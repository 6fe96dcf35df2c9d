// A double-byte code page for the text-rule tests: code page 932's lead
// bytes, set for one scope.
#pragma once

#include "SysUtils.h"

namespace dbcstest {

// Code page 932's lead bytes.
inline LeadByteSet Cp932() {
    LeadByteSet set;
    for (int b = 0x81; b <= 0x9F; ++b) set.set(static_cast<std::size_t>(b));
    for (int b = 0xE0; b <= 0xFC; ++b) set.set(static_cast<std::size_t>(b));
    return set;
}

// Sets the lead bytes for one scope and puts the old ones back.
class LeadBytesGuard {
public:
    explicit LeadBytesGuard(const LeadByteSet& set) : old_(LeadBytes()) { SetLeadBytes(set); }
    ~LeadBytesGuard() { SetLeadBytes(old_); }
    LeadBytesGuard(const LeadBytesGuard&) = delete;
    LeadBytesGuard& operator=(const LeadBytesGuard&) = delete;

private:
    LeadByteSet old_;
};

}  // namespace dbcstest
