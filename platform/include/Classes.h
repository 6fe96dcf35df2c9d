// The line list. Portable core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "ByteBuffer.h"
#include "SysUtils.h"

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Reports the error being handled (call inside a catch block) on behalf of
// `sender`: the application object sets it while it lives, so components
// below the forms (a timer's tick) report without knowing the application.
extern void (*ApplicationHandleException)(TObject* sender);

// An ordered list of lines, none holding CR, LF or NUL.
//
// Splitting (text -> lines): a line runs up to the next CR, LF or NUL.
// After it one CR is skipped if next, then one LF if next. A NUL ends the
// whole text. So CR LF, CR and LF each end a line; LF CR ends two lines
// (the second empty); "" gives no lines; a trailing line end gives no empty
// last line; a last line without an end is still a line.
// Joining (lines -> text): every line followed by CR LF, the last too.
//
// Lines are stored as one byte buffer plus line offsets, so millions of
// lines cost one allocation each for bytes and offsets, not one per line.
//
// A bounded load (LoadFromFileBounded) leaves a list that is not Whole():
// its count and joined length are the file's true ones, but it holds only
// the joined text up to the cut and the top rows a list box can show. Such
// a list answers Count, TextLength, operator[] and TextPrefix up to the cut;
// Text and SaveToFile raise EStringListError, and lines must not be added to
// it. Clear, SetText and the loads make it whole again.
class TStrings : public TObject {
public:
    TStrings();

    // Longest start of a kept row that a bounded load keeps when the row
    // runs past the cut. The list box is 487 px wide (scaled with its font)
    // and never wider, so it shows at most a few hundred characters of a row;
    // 1024 leaves room for narrow glyphs while 4096 such rows stay within 4 MiB.
    static constexpr std::size_t kShownRowChars = 1024;
    // Bytes read at a time by a bounded load.
    static constexpr std::size_t kBoundedReadSize = 256 * 1024;

    std::size_t Count() const noexcept { return FWhole ? Stored() : FTotalCount; }
    // The line; after a bounded load, the kept start of a row beyond the
    // cut, and "" for a row it did not keep.
    std::string_view operator[](std::size_t i) const noexcept {
        if (i >= Stored()) return {};
        return {FBytes.Data() + FStarts[i], FStarts[i + 1] - FStarts[i]};
    }
    // False while the list holds only part of a bounded load.
    bool Whole() const noexcept { return FWhole; }

    // Joined text.
    AnsiString Text() const;
    // Length of the joined text, without building it.
    std::size_t TextLength() const noexcept {
        return FWhole ? FStarts.back() + 2 * Stored() : FTotalLength;
    }
    // The first min(n, TextLength()) bytes of the joined text. On a list
    // that is not Whole(), n may not pass the cut of its load.
    AnsiString TextPrefix(std::size_t n) const;
    // Clears, then adds the lines of `text` by the splitting rule.
    void SetText(std::string_view text);

    // Adds one line; the caller passes a line without CR, LF or NUL. Raises
    // EStringListError "Unable to insert a line" when the list is full, or
    // not Whole() (its rows past the cut are gone, so a line has no place).
    void Add(std::string_view line);
    void Clear();

    // Reads all bytes (others may read meanwhile) and splits them.
    void LoadFromFile(const AnsiString& name);
    // The load for a text that will be cut to `keepChars` characters and
    // shown in a list box that shows at most `keepRows` rows: it reads every
    // byte, `readSize` at a time through one reused buffer, with the same
    // errors and sharing as LoadFromFile, and gives the same Count() and
    // TextLength(); of the text it keeps only
    //   - the joined text up to `keepChars`, exactly, so TextPrefix(n) for
    //     n <= keepChars gives LoadFromFile's bytes, and
    //   - rows 0 .. keepRows-1, each whole or at least its first
    //     kShownRowChars bytes.
    // Other rows read as "". When nothing lies beyond, the list is Whole().
    // Memory: about keepChars + keepRows * kShownRowChars + readSize bytes,
    // whatever the file's size.
    //
    //   file "ab\r\ncdef\r\ngh" (3 lines, joined length 14), keepChars 5, keepRows 1:
    //   Count() 3, TextLength() 14, TextPrefix(5) "ab\r\nc", [0] "ab",
    //   [1] "c" (the cut runs into it and it is no top row), [2] "",
    //   Whole() false. With keepRows 2, [1] is "cdef".
    void LoadFromFileBounded(const AnsiString& name, std::size_t keepChars, std::size_t keepRows,
                             std::size_t readSize = kBoundedReadSize);
    // Writes the joined text, replacing the file (see WriteWholeFile). A
    // new file is made no more open than `openAtMostAs` when given: the
    // job's output, no more than its input.
    void SaveToFile(const AnsiString& name, const AnsiString& openAtMostAs = {}) const;

    // Most lines the list takes; Add and the loads refuse beyond it.
    void SetCapacityLimit(std::size_t maxLines) noexcept { FMaxLines = maxLines; }

    // Called around every whole change: (true) before, (false) after, so a
    // view can redraw once when all lines are in. Inside BeginUpdate ..
    // EndUpdate only the outermost pair is called.
    std::function<void(bool before)> OnChange;

    // Several whole changes as one: OnChange(true) at the first BeginUpdate,
    // OnChange(false) at the matching last EndUpdate, none in between, so a
    // view redraws once for all of them. Nests; pair them with TStringsUpdate.
    //   { TStringsUpdate u(lines); lines.LoadFromFile(a); lines.SetText(b); }
    //   -> OnChange(true), OnChange(false): one redraw, showing b's lines
    void BeginUpdate() { Changing(); }
    void EndUpdate() { Changed(); }

private:
    friend class TBoundedSplitter;
    std::size_t Stored() const noexcept { return FStarts.size() - 1; }
    void Adopt(ByteBuffer&& bytes);
    void Changing();
    void Changed();

    ByteBuffer FBytes;                   // line bytes, back to back
    std::vector<std::size_t> FStarts;    // Stored()+1 offsets into FBytes
    std::size_t FMaxLines;
    std::size_t FUpdates = 0;            // open Changing() calls
    // Not whole: the true count and joined length, and how far the joined
    // text is held exactly.
    bool FWhole = true;
    std::size_t FTotalCount = 0;
    std::size_t FTotalLength = 0;
    std::size_t FExactChars = 0;
};

// Holds `lines` in one update (BeginUpdate .. EndUpdate) for its scope,
// whichever way the scope is left.
class TStringsUpdate {
public:
    explicit TStringsUpdate(TStrings& lines) : FLines(lines) { FLines.BeginUpdate(); }
    ~TStringsUpdate() { FLines.EndUpdate(); }
    TStringsUpdate(const TStringsUpdate&) = delete;
    TStringsUpdate& operator=(const TStringsUpdate&) = delete;

private:
    TStrings& FLines;
};
