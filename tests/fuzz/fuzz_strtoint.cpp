// StrToInt against a model written from the rules in SysUtils.h alone. The
// model works on the text as strings (prefixes, digit runs, leading zeros)
// rather than digit by digit, so the two do not share a mistake.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "SysUtils.h"
#include "fuzz_util.h"

namespace {

bool AllOf(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

std::string_view WithoutLeadingZeros(std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::optional<int> Model(std::string_view s) {
    std::size_t start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    s.remove_prefix(start);
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Longest prefix first, so "0x1" is hex and not a decimal 0 followed by junk.
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (s.substr(0, prefix.size()) != prefix) continue;
        std::string_view digits = s.substr(prefix.size());
        if (digits.empty() || !AllOf(digits, "0123456789abcdefABCDEF")) return std::nullopt;
        std::string_view significant = WithoutLeadingZeros(digits);
        if (significant.size() > 8) return std::nullopt;
        std::uint32_t v = significant.empty()
                              ? 0
                              : static_cast<std::uint32_t>(
                                    std::stoul(std::string(significant), nullptr, 16));
        if (negative) v = ~v + 1;
        return static_cast<int>(v);
    }
    if (s.empty() || !AllOf(s, "0123456789")) return std::nullopt;
    std::string_view significant = WithoutLeadingZeros(s);
    if (significant.size() > 10) return std::nullopt;
    long long v = significant.empty() ? 0 : std::stoll(std::string(significant));
    if (negative) v = -v;
    if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Bytes(data, size);
    const std::optional<int> expected = Model(input);

    int got = 12345;
    const bool ok = TryStrToInt(input, got);
    const std::string gotText = ok ? std::to_string(got) : "error";
    const std::string expectedText = expected ? std::to_string(*expected) : "error";
    fuzz::Check(ok == expected.has_value() && (!ok || got == *expected),
                "TryStrToInt differs from the model",
                {{"input", input}, {"got", gotText}, {"model", expectedText}});

    // StrToInt: the same rules, an EConvertError naming the text otherwise.
    try {
        int raised = StrToInt(input);
        fuzz::Check(ok && raised == got, "StrToInt accepted what TryStrToInt refused",
                    {{"input", input}});
    } catch (const EConvertError& e) {
        const std::string message = "'" + std::string(input) + "' is not a valid integer value";
        fuzz::Check(!ok && e.Message() == message, "StrToInt raised a wrong error",
                    {{"input", input}, {"message", e.Message()}});
    }

    // The decimal form reads back as the same number.
    if (ok) {
        int back = 0;
        const AnsiString text = IntToStr(got);
        fuzz::Check(TryStrToInt(text, back) && back == got, "IntToStr does not read back",
                    {{"input", input}, {"IntToStr", text}});
    }
    return 0;
}
