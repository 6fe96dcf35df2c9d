#include "Classes.h"

#include "FileSys.h"

#include <algorithm>
#include <cstring>
#include <limits>

static const char* kInsertError = "Unable to insert a line";

TStrings::TStrings() : FStarts{0}, FMaxLines(std::numeric_limits<std::size_t>::max()) {}

void TStrings::Changing() {
    if (OnChange) OnChange(true);
}
void TStrings::Changed() {
    if (OnChange) OnChange(false);
}

AnsiString TStrings::Text() const { return TextPrefix(TextLength()); }

AnsiString TStrings::TextPrefix(std::size_t n) const {
    n = std::min(n, TextLength());
    AnsiString out;
    out.reserve(n);
    for (std::size_t i = 0; i < Count() && out.size() < n; ++i) {
        std::string_view line = (*this)[i];
        out.append(line.substr(0, n - out.size()));
        if (out.size() < n) out += '\r';
        if (out.size() < n) out += '\n';
    }
    return out;
}

void TStrings::Clear() {
    Changing();
    FBytes.Resize(0);
    FStarts.assign(1, 0);
    Changed();
}

void TStrings::Add(std::string_view line) {
    if (Count() >= FMaxLines) throw EStringListError(kInsertError);
    std::size_t at = FBytes.Size();
    try {
        // Room for the offset before the bytes move, so a refusal leaves
        // the list as it was; doubling keeps a run of adds linear.
        if (FStarts.size() == FStarts.capacity()) FStarts.reserve(2 * FStarts.capacity() + 16);
        FBytes.Resize(at + line.size());
    } catch (const std::bad_alloc&) {
        throw EStringListError(kInsertError);
    }
    Changing();
    if (!line.empty()) std::memcpy(FBytes.Data() + at, line.data(), line.size());
    FStarts.push_back(FBytes.Size());
    Changed();
}

// Splits in place: each line's bytes are moved down over the line ends
// before it, so the text's own buffer becomes the line store.
void TStrings::Adopt(ByteBuffer&& bytes) {
    Changing();
    FBytes = std::move(bytes);
    FStarts.assign(1, 0);
    char* d = FBytes.Data();
    std::size_t n = FBytes.Size();
    if (const void* nul = n ? std::memchr(d, 0, n) : nullptr)
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - d);

    // Next CR and next LF, each found by memchr once per stretch of text.
    auto find = [&](std::size_t from, char c) -> std::size_t {
        if (from >= n) return n;
        const void* hit = std::memchr(d + from, c, n - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : n;
    };
    std::size_t nextCR = find(0, '\r'), nextLF = find(0, '\n');
    std::size_t p = 0, w = 0;
    try {
        while (p < n) {
            if (nextCR < p) nextCR = find(p, '\r');
            if (nextLF < p) nextLF = find(p, '\n');
            std::size_t e = std::min(nextCR, nextLF);
            if (Count() >= FMaxLines) throw EStringListError(kInsertError);
            if (w != p) std::memmove(d + w, d + p, e - p);
            w += e - p;
            try {
                FStarts.push_back(w);
            } catch (const std::bad_alloc&) {
                throw EStringListError(kInsertError);
            }
            p = e;
            if (p < n && d[p] == '\r') ++p;
            if (p < n && d[p] == '\n') ++p;
        }
    } catch (...) {
        FBytes.Resize(FStarts.back());  // keep the lines that got in
        Changed();
        throw;
    }
    FBytes.Resize(w);
    Changed();
}

void TStrings::SetText(std::string_view text) {
    ByteBuffer copy(text.size());
    if (!text.empty()) std::memcpy(copy.Data(), text.data(), text.size());
    Adopt(std::move(copy));
}

void TStrings::LoadFromFile(const AnsiString& name) { Adopt(ReadWholeFile(name)); }

void TStrings::SaveToFile(const AnsiString& name) const { WriteWholeFile(name, Text()); }
