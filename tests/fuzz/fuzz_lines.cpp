// The line list: splitting matches a model written from the rules in
// Classes.h, and split, join and split again gives the same lines and text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"
#include "fuzz_util.h"

namespace {

std::vector<std::string> ModelSplit(std::string_view text) {
    text = text.substr(0, text.find('\0'));  // a NUL ends the whole text
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            current += c;
            if (i + 1 == text.size()) lines.push_back(current);  // last line without an end
            continue;
        }
        lines.push_back(current);
        current.clear();
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return lines;
}

std::vector<std::string> LinesOf(const TStrings& list) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < list.Count(); ++i) r.emplace_back(list[i]);
    return r;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string r;
    for (const std::string& l : lines) r += l + "\r\n";
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Bytes(data, size);
    const std::vector<std::string> expected = ModelSplit(input);

    TStrings list;
    list.SetText(input);
    const std::vector<std::string> lines = LinesOf(list);
    const AnsiString text = list.Text();
    fuzz::Check(lines == expected, "split differs from the model",
                {{"input", input}, {"joined", text}, {"model joined", Joined(expected)}});
    fuzz::Check(text == Joined(expected), "join differs from the model",
                {{"input", input}, {"joined", text}});
    fuzz::Check(list.TextLength() == text.size(), "TextLength is not the joined length",
                {{"input", input}});
    const std::size_t n = size == 0 ? 0 : data[0] % (text.size() + 3);
    fuzz::Check(list.TextPrefix(n) == text.substr(0, n), "TextPrefix is not a prefix of Text",
                {{"input", input}, {"prefix", list.TextPrefix(n)}});

    // Split the joined text again: the same lines, the same text.
    TStrings again;
    again.SetText(text);
    fuzz::Check(LinesOf(again) == lines && again.Text() == text, "split of the join is not stable",
                {{"input", input}, {"first join", text}, {"second join", again.Text()}});

    // Adding the lines one by one builds the same list.
    TStrings added;
    for (const std::string& l : lines) added.Add(l);
    fuzz::Check(added.Text() == text, "Add builds another text", {{"input", input}});

    // The line limit refuses exactly the lists that are too long.
    if (!lines.empty()) {
        TStrings limited;
        limited.SetCapacityLimit(lines.size());
        limited.SetText(input);
        limited.SetCapacityLimit(lines.size() - 1);
        bool refused = false;
        try {
            limited.SetText(input);
        } catch (const EStringListError&) {
            refused = true;
        }
        fuzz::Check(refused, "a list over its limit was accepted", {{"input", input}});
    }
    return 0;
}
