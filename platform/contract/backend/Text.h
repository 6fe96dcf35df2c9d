// Backend contract: text in the system's code page. The program's texts are
// bytes in that code page (Windows: the ANSI code page; POSIX: the locale's
// character set, UTF-8 on nearly every system, and in the C or POSIX locale
// too, as Qt takes it). The screen and the Unicode settings files speak
// UTF-16, so the core converts through these primitives.
//
// They convert as far as the system's own tables reach and say where they
// stopped. What an unmapped byte or character becomes is the core's rule
// (CodePage.h), the same on every backend, so the primitives never
// substitute anything themselves: no "?", no best-fit stand-in ("Ł" never
// becomes "L"), no private-use character for a byte.
//
//   std::u16string t;
//   std::size_t used = sys::DecodeSystemText("Z:\\\xC4\xE0\xED\\x", &t);
//   code page 1251: used == 8, t == u"Z:\\Дан\\x"
//   UTF-8 locale:   used == 3, t == u"Z:\\"  (0xC4 0xE0 is no UTF-8 sequence:
//                   the core shows 0xC4 by its fallback, then calls again)
//   std::string b;
//   sys::EncodeSystemText(u"Łódź", &b);  code page 1252: 0 (no "Ł");
//                                        UTF-8: 4, b == "\xC5\x81\xC3\xB3d\xC5\xBA"
//
//   std::bitset<256> lead = sys::SystemLeadBytes();
//   code page 932: lead.test(0x95) and lead.test(0xE0), not lead.test(0xA0)
//   code page 1252, or any POSIX system: lead.none()
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

// The bytes that start a double-byte character in the system's code page.
// None on a single-byte code page. POSIX: none, as names and texts there
// are single bytes or UTF-8, whose bytes never hide an ASCII byte. Never
// fails; may be called before PrepareProcess.
std::bitset<256> SystemLeadBytes();

// Decodes `bytes` from their start, appending the UTF-16 text to `*text`,
// and returns how many bytes it decoded: bytes.size() when the code page
// maps them all, else the offset of the first byte that does not start a
// character the code page maps (an invalid sequence, an unassigned byte,
// a character cut off at the end). Only whole characters are appended.
// Never fails otherwise; "" gives 0. Windows: the ANSI code page
// (MultiByteToWideChar, strictly). POSIX: the locale's character set.
std::size_t DecodeSystemText(std::string_view bytes, std::u16string* text);

// The way back: encodes `text` from its start, appending the bytes to
// `*bytes`, and returns how many UTF-16 units it encoded: text.size() when
// the code page holds every character exactly, else the offset of the
// first character it does not hold (a lone surrogate included). Only whole
// characters are appended. Whatever DecodeSystemText gave encodes back
// whole, to bytes that decode to the same text: the bytes it came from,
// except where the code page spells a character two ways (932 has NEC's
// and IBM's spelling of some, as many bytes either way: the system's first
// comes back).
std::size_t EncodeSystemText(std::u16string_view text, std::string* bytes);

// Lower-cases `bytes` in place by the system's own rule for its code page,
// character by character, the length unchanged (Windows: CharLowerBuffA).
// False, the bytes untouched, where the system has no such rule for the
// program's bytes (POSIX): the core then applies its fallback code page's
// letters (CodePage.h).
bool LowerSystemText(std::string* bytes);

}  // namespace sys
