#include "Classes.h"

#include "Files.h"

#include <algorithm>
#include <cstring>
#include <limits>

void (*ApplicationHandleException)(TObject* sender) = nullptr;

static const char* kInsertError = "Unable to insert a line";
static const char* kPartError = "The list holds only part of its text";

namespace {

// The next line end (CR or LF) at or after a position of d[0, n), or n, for
// positions that only grow from `from`. The next CR and the next LF are
// each found by memchr once per stretch of text, so text is searched once,
// however its line ends mix.
class TLineEnds {
public:
    TLineEnds(const char* d, std::size_t n, std::size_t from)
        : FData(d), FSize(n), FCR(Find(from, '\r')), FLF(Find(from, '\n')) {}

    std::size_t From(std::size_t p) {
        if (FCR < p) FCR = Find(p, '\r');
        if (FLF < p) FLF = Find(p, '\n');
        return std::min(FCR, FLF);
    }

private:
    std::size_t Find(std::size_t from, char c) const {
        if (from >= FSize) return FSize;
        const void* hit = std::memchr(FData + from, c, FSize - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - FData) : FSize;
    }

    const char* FData;
    std::size_t FSize;
    std::size_t FCR, FLF;  // where the last searches found one
};

}  // namespace

TStrings::TStrings() : FStarts{0}, FMaxLines(std::numeric_limits<std::size_t>::max()) {}

void TStrings::Changing() {
    if (FUpdates++ == 0 && OnChange) OnChange(true);
}
void TStrings::Changed() {
    if (--FUpdates == 0 && OnChange) OnChange(false);
}

AnsiString TStrings::Text() const { return TextPrefix(TextLength()); }

AnsiString TStrings::TextPrefix(std::size_t n) const {
    n = std::min(n, TextLength());
    if (!FWhole && n > FExactChars) throw EStringListError(kPartError);
    AnsiString out;
    out.reserve(n);
    for (std::size_t i = 0; i < Stored() && out.size() < n; ++i) {
        std::string_view line = (*this)[i];
        out.append(line.substr(0, n - out.size()));
        if (out.size() < n) out += '\r';
        if (out.size() < n) out += '\n';
    }
    return out;
}

void TStrings::Clear() {
    Changing();
    FWhole = true;
    FBytes.Resize(0);
    FStarts.assign(1, 0);
    Changed();
}

void TStrings::Add(std::string_view line) {
    if (!FWhole || Count() >= FMaxLines) throw EStringListError(kInsertError);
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
    FWhole = true;
    FBytes = std::move(bytes);
    FStarts.assign(1, 0);
    char* d = FBytes.Data();
    std::size_t n = FBytes.Size();
    if (const void* nul = n ? std::memchr(d, 0, n) : nullptr)
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - d);

    TLineEnds ends(d, n, 0);
    std::size_t p = 0, w = 0;
    try {
        while (p < n) {
            const std::size_t e = ends.From(p);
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

namespace {

struct TBreakTally {
    std::size_t cr = 0, lf = 0, pairs = 0;  // pairs: LF right after a CR
};

// Counts the line-end bytes of d[0, n), n > 0; `afterCR` says whether the
// byte before d[0] was a CR. Fixed blocks of 64 let the compiler use
// vector compares, so counting keeps pace with reading.
TBreakTally CountBreaks(const char* d, std::size_t n, bool afterCR) {
    const auto* u = reinterpret_cast<const unsigned char*>(d);
    TBreakTally t;
    t.cr = u[0] == '\r';
    t.lf = u[0] == '\n';
    t.pairs = afterCR && u[0] == '\n';
    std::size_t i = 1;
    for (; n >= 64 && i <= n - 64; i += 64) {
        // Byte counters: a block holds at most 64 of each.
        unsigned char cr = 0, lf = 0, pairs = 0;
        for (std::size_t k = 0; k < 64; ++k) {
            const unsigned char c = u[i + k], before = u[i + k - 1];
            cr += c == '\r';
            lf += c == '\n';
            pairs += (c == '\n') & (before == '\r');
        }
        t.cr += cr;
        t.lf += lf;
        t.pairs += pairs;
    }
    for (; i < n; ++i) {
        t.cr += u[i] == '\r';
        t.lf += u[i] == '\n';
        t.pairs += u[i] == '\n' && u[i - 1] == '\r';
    }
    return t;
}

}  // namespace

// Splits a text that arrives in pieces by the splitting rule, keeping only
// what LoadFromFileBounded keeps and counting the rest. The lines it needs
// (those that start before the cut or are top rows) come first, so once one
// is not needed none after it is, and the rest is only counted.
class TBoundedSplitter {
public:
    TBoundedSplitter(std::size_t keepChars, std::size_t keepRows, std::size_t maxLines)
        : FKeepChars(keepChars), FKeepRows(keepRows), FMaxLines(maxLines), FStarts{0} {}

    void Feed(std::string_view piece) {
        if (FEnded || piece.empty()) return;
        const char* d = piece.data();
        std::size_t n = piece.size();
        const void* nul = std::memchr(d, 0, n);
        if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - d);
        std::size_t p = FCounting ? 0 : SplitLines(d, 0, n, false);
        // A piece that would pass the line limit is split line by line to
        // stop exactly where a whole load stops.
        if (p < n && !CountLines(d + p, n - p)) SplitLines(d, p, n, true);
        if (nul) FEnded = true;
    }

    // Ends the text and hands the result to `list` as one whole change.
    void Finish(TStrings& list) {
        if (FOpen) EndLine();
        list.Changing();
        list.FBytes = std::move(FBytes);
        list.FStarts.swap(FStarts);
        const std::size_t stored = list.Stored();
        list.FWhole = FLines == stored && FLength == list.FBytes.Size() + 2 * stored;
        list.FTotalCount = FLines;
        list.FTotalLength = FLength;
        list.FExactChars = FKeepChars;
        list.Changed();
        if (FRefused) throw EStringListError(kInsertError);
    }

private:
    // Line by line over d[p, n) from the current state. Unless `toTheEnd`,
    // stops where a line starts that is not needed and returns its place.
    std::size_t SplitLines(const char* d, std::size_t p, std::size_t n, bool toTheEnd) {
        TLineEnds ends(d, n, p);
        while (p < n) {
            if (!FOpen) {
                if (FAfterCR) {
                    FAfterCR = false;
                    if (d[p] == '\n') {
                        ++p;
                        continue;
                    }
                }
                if (FLines >= FMaxLines) {
                    FRefused = FEnded = true;
                    return n;
                }
                const bool needed = FLength < FKeepChars || FLines < FKeepRows;
                if (!needed && !toTheEnd) {
                    FCounting = true;
                    return p;
                }
                StartLine(needed);
            }
            const std::size_t e = ends.From(p);
            if (FOpenKept < FOpenKeep) Keep(d + p, std::min(e - p, FOpenKeep - FOpenKept));
            FLength += e - p;
            p = e;
            if (p < n) {
                EndLine();
                FAfterCR = d[p] == '\r';
                ++p;
            }
        }
        return n;
    }

    // Counts d[0, n), n > 0, from the current state; false, with nothing
    // changed, when that would pass the line limit.
    bool CountLines(const char* d, std::size_t n) {
        const TBreakTally t = CountBreaks(d, n, FAfterCR);
        const bool openAtEnd = d[n - 1] != '\r' && d[n - 1] != '\n';
        // Every line end closes a line that was open before or began here.
        const std::size_t begun = t.cr + t.lf - t.pairs + openAtEnd - FOpen;
        if (begun > FMaxLines - FLines) return false;
        FLines += begun;
        FLength += 2 * begun + (n - t.cr - t.lf);
        FOpen = openAtEnd;
        FAfterCR = d[n - 1] == '\r';
        return true;
    }

    void StartLine(bool needed) {
        FOpen = true;
        FStoring = needed;
        FOpenKept = FOpenKeep = 0;
        if (needed) {
            const std::size_t exact = FKeepChars > FLength ? FKeepChars - FLength : 0;
            FOpenKeep = FLines < FKeepRows ? std::max(exact, TStrings::kShownRowChars) : exact;
        }
        ++FLines;
        FLength += 2;
    }

    void Keep(const char* bytes, std::size_t k) {
        if (k == 0) return;
        const std::size_t at = FBytes.Size();
        try {
            FBytes.Resize(at + k);
        } catch (const std::bad_alloc&) {
            throw EStringListError(kInsertError);
        }
        std::memcpy(FBytes.Data() + at, bytes, k);
        FOpenKept += k;
    }

    void EndLine() {
        if (FStoring) {
            try {
                FStarts.push_back(FBytes.Size());
            } catch (const std::bad_alloc&) {
                throw EStringListError(kInsertError);
            }
        }
        FOpen = FStoring = false;
    }

    const std::size_t FKeepChars, FKeepRows, FMaxLines;
    ByteBuffer FBytes;                 // kept bytes of the stored lines
    std::vector<std::size_t> FStarts;  // their offsets, as in TStrings
    std::size_t FLines = 0;            // lines begun
    std::size_t FLength = 0;           // joined length of the lines begun
    bool FOpen = false;                // a line has begun and not ended
    bool FStoring = false;             // the open line is stored
    std::size_t FOpenKept = 0, FOpenKeep = 0;  // its bytes kept, and to keep
    bool FAfterCR = false;             // the last byte was a CR: skip an LF
    bool FCounting = false;            // no line from here on is needed
    bool FEnded = false;               // a NUL or a refused line: the rest is ignored
    bool FRefused = false;
};

void TStrings::LoadFromFileBounded(const AnsiString& name, std::size_t keepChars,
                                   std::size_t keepRows, std::size_t readSize) {
    TBoundedSplitter split(keepChars, keepRows, FMaxLines);
    ReadFileInPieces(name, readSize, [&split](std::string_view piece) { split.Feed(piece); });
    split.Finish(*this);
}

void TStrings::SaveToFile(const AnsiString& name, const AnsiString& openAtMostAs) const {
    WriteWholeFile(name, Text(), openAtMostAs);
}
