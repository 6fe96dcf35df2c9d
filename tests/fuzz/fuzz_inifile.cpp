// A settings file loaded, flushed and loaded again gives the same text: the
// flush writes only what the parser reads back unchanged, so rewriting a
// file never drifts from one run to the next.
#include <cstddef>
#include <cstdint>

#include "IniFiles.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Bytes(data, size);

    TMemIniFile first("");
    first.LoadFromText(input);
    const AnsiString once = first.FlushText();

    TMemIniFile second("");
    second.LoadFromText(once);
    const AnsiString twice = second.FlushText();

    fuzz::Check(once == twice, "flush, load, flush changed the text",
                {{"input", input}, {"first flush", once}, {"second flush", twice}});
    return 0;
}
