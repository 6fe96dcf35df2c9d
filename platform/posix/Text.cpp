// Text in the system's code page on POSIX: bytes as they are, never
// double-byte.
#include "backend/Text.h"

std::bitset<256> sys::SystemLeadBytes() { return {}; }
