// A settings file loaded, flushed and loaded again gives the same text: the
// flush writes only what the parser reads back unchanged, in the encoding
// it read, so rewriting a file never drifts from one run to the next. A
// file its encoding cannot read is refused, and that is all it may do.
#include <cstddef>
#include <cstdint>

#include "IniFiles.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Bytes(data, size);

    TMemIniFile first("");
    try {
        first.LoadFromText(input);
    } catch (const EFOpenError&) {
        return 0;  // not valid in the encoding its mark names
    }
    const AnsiString once = first.FlushText();

    TMemIniFile second("");
    second.LoadFromText(once);
    const AnsiString twice = second.FlushText();

    fuzz::Check(once == twice, "flush, load, flush changed the text",
                {{"input", input}, {"first flush", once}, {"second flush", twice}});
    return 0;
}
