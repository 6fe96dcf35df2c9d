// Text files in the encoding they were saved in: the system's ANSI code
// page (the program's own bytes), UTF-8 or UTF-16, as today's editors
// write them. Portable core.
//
//   bytes                                     form
//   EF BB BF ...                              Utf8, with its mark
//   FF FE ...                                 Utf16LE, with its mark
//   FE FF ...                                 Utf16BE, with its mark
//   valid UTF-8 holding a byte above 7F       Utf8 without a mark
//   anything else (ASCII included)            Ansi
//
// Valid UTF-8 means UTF-8: text in a single-byte code page that happens to
// be valid UTF-8 needs a capital or a symbol from 80..BF right behind each
// letter from C2..F4, which no real text has ("Ã©" for "é"). A file in
// UTF-16 without a mark is not told apart: it reads as Ansi.
//
// Decoding gives the text without its mark, as UTF-8 (Ansi: the bytes as
// they are); encoding gives back exactly the bytes decoded, mark included:
//   TextFormOf("\xFF\xFEh\0i\0") == {Utf16LE, mark};  its text "hi"
//   EncodeTextFile("hi\r\n", {Utf16LE, mark}) == "\xFF\xFEh\0i\0\r\0\n\0"
#pragma once

#include <string>
#include <string_view>

enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct TTextForm {
    TTextEncoding Encoding = TTextEncoding::Ansi;
    bool Bom = false;  // the byte-order mark comes first
    bool operator==(const TTextForm&) const = default;
};

// What the bytes were saved as, by the table above.
TTextForm TextFormOf(std::string_view bytes);

// The text of a file of that form, without its mark: UTF-8 for the Unicode
// forms, the bytes as they are for Ansi. `*text` views it: inside `bytes`
// where nothing needs converting (Ansi, UTF-8), else inside `*storage`.
// False when the bytes are not valid in the form: UTF-8 that is not,
// UTF-16 of an odd length or with half a surrogate pair.
bool DecodeTextFile(std::string_view bytes, TTextForm form, std::string* storage,
                    std::string_view* text);

// The bytes of a file of that form holding `text` (UTF-8; Ansi: the
// bytes), its mark first. The exact inverse of DecodeTextFile.
std::string EncodeTextFile(std::string_view text, TTextForm form);

// "UTF-8", "UTF-16" or "ANSI", for messages.
const char* EncodingName(TTextEncoding encoding);

// UTF-8 <-> UTF-16, strictly: no overlong forms, no surrogates encoded in
// UTF-8, nothing above U+10FFFF, no half surrogate pair. False on the first
// fault, `*out` then unspecified.
bool Utf8ToUtf16(std::string_view utf8, std::u16string* out);
bool Utf16ToUtf8(std::u16string_view text, std::string* out);
