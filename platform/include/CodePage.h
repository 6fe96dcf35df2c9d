// What the program's bytes mean as text: the one rule for every text on
// screen (edit box, list rows, label and button, box captions and texts,
// window captions, the title on the task bar) and for the settings files
// saved in Unicode. Portable core.
//
// The bytes are text in the system's code page (backend/Text.h): Windows'
// ANSI code page, the locale's character set on POSIX (UTF-8 nearly
// everywhere, and in the C locale). A byte the system cannot read there
// (not UTF-8, say, or unassigned in a double-byte code page) is shown by
// the fallback code page, Windows-1252, one character per byte, so no byte
// is ever lost from sight:
//
//   ScreenText("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82") == u"Отчёт"   UTF-8 system
//   ScreenText("\xCE\xF2\xF7\xB8\xF2") == u"Отчёт"                     code page 1251
//   ScreenText("/data/\x80\xE9 x") == u"/data/€é x"                    UTF-8 system: not UTF-8
//
// and back, for text read from the screen: what the system holds, else the
// fallback's byte, else "?" (one per UTF-16 unit). Bytes -> text -> bytes
// gives every byte string back whenever the system reads all of it, and a
// fallback character comes back as its byte wherever the system lacks that
// character itself (always on Windows' code pages).
#pragma once

#include <string>
#include <string_view>

#include "SysUtils.h"

std::u16string ScreenText(std::string_view bytes);
AnsiString BytesFromScreen(std::u16string_view text);

// The fallback code page alone, both ways:
//   bytes 00..7F, A0..FF  <->  U+0000..U+007F, U+00A0..U+00FF
//   bytes 80..9F          <->  the code page's 32 characters there
//                              (80 -> U+20AC euro sign, 9F -> U+0178 ...);
//                              81 8D 8F 90 9D, unassigned, map to the C1
//                              controls of the same number, as Windows does
//   any other UTF-16 unit  ->  "?" (one per unit, so a surrogate pair
//                              gives "??")
// So bytes -> text -> bytes gives back every byte string unchanged.
//   Cp1252ToUtf16("\x80\xE9") == u"€é";  Utf16ToCp1252(u"a\u0100b") == "a?b"
std::u16string Cp1252ToUtf16(std::string_view bytes);
AnsiString Utf16ToCp1252(std::u16string_view text);

// Bytes in the first character of `bytes` as the system reads it: a
// double-byte character (with lead bytes set) or a UTF-8 sequence is one
// character; a byte the system cannot read is one of its own. 0 for "".
//   UTF-8 system: FirstCharLength("\xC3\x89t") == 2;  FirstCharLength("\xC9t") == 1
std::size_t FirstCharLength(std::string_view bytes);

// The text in lower case, character by character, the system's way
// (Windows: CharLowerBuffA, which knows its code page's letters). Where the
// system has no rule for the program's bytes (POSIX), the fallback code
// page's letters: A-Z, À-Þ but ×, Š Œ Ž Ÿ, lowered as characters, so a
// UTF-8 sequence is never split; a byte the system cannot read is lowered
// as the fallback reads it, and the second byte of a double-byte character
// is never taken for a letter.
//   LowerCaseText("\xC3\x89T\xC3\x89") == "\xC3\xA9t\xC3\xA9"   UTF-8 system: "ÉTÉ" -> "été"
//   LowerCaseText("\xC9T\xC9") == "\xE9t\xE9"                   code page 1252, or bytes UTF-8 lacks
AnsiString LowerCaseText(std::string_view bytes);
