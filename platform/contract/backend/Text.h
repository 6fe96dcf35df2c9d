// Backend contract: text in the system's code page. The core's text rules
// (path delimiters, replacements, the box texts) count characters; which
// bytes start a double-byte character is the system's to say, and the core
// asks once, at start-up.
//
//   std::bitset<256> lead = sys::SystemLeadBytes();
//   code page 932: lead.test(0x95) and lead.test(0xE0), not lead.test(0xA0)
//   code page 1252, or any POSIX system: lead.none()
#pragma once

#include <bitset>

namespace sys {

// The bytes that start a double-byte character in the system's code page.
// None on a single-byte code page. POSIX: none, as names and texts there
// are single bytes or UTF-8, whose bytes never hide an ASCII byte. Never
// fails; may be called before PrepareProcess.
std::bitset<256> SystemLeadBytes();

}  // namespace sys
