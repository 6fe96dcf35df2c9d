// The one text rule of the screen: every byte string becomes toolkit text
// by the Windows-1252 code page, and toolkit text becomes bytes by its
// inverse. Edit boxes, labels, buttons, list rows, window captions and
// message boxes all go through here, so a path reads the same in each.
// Portable core.
//
//   bytes 00..7F, A0..FF  <->  U+0000..U+007F, U+00A0..U+00FF
//   bytes 80..9F          <->  the code page's 32 characters there
//                              (80 -> U+20AC euro sign, 9F -> U+0178 ...);
//                              81 8D 8F 90 9D, unassigned, map to the C1
//                              controls of the same number, as Windows does
//   any other UTF-16 unit  ->  "?" (one per unit, so a surrogate pair
//                              gives "??")
// So bytes -> text -> bytes gives back every byte string unchanged.
//
// Example: "/data/\x80\xE9" -> u"/data/€é"; u"a\u0100b" -> "a?b".
#pragma once

#include <string>
#include <string_view>

#include "SysUtils.h"

std::u16string Cp1252ToUtf16(std::string_view bytes);
AnsiString Utf16ToCp1252(std::u16string_view text);
