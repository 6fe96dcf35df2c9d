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
class TStrings : public TObject {
public:
    TStrings();

    std::size_t Count() const noexcept { return FStarts.size() - 1; }
    std::string_view operator[](std::size_t i) const noexcept {
        return {FBytes.Data() + FStarts[i], FStarts[i + 1] - FStarts[i]};
    }

    // Joined text.
    AnsiString Text() const;
    // Length of the joined text, without building it.
    std::size_t TextLength() const noexcept { return FStarts.back() + 2 * Count(); }
    // The first min(n, TextLength()) bytes of the joined text.
    AnsiString TextPrefix(std::size_t n) const;
    // Clears, then adds the lines of `text` by the splitting rule.
    void SetText(std::string_view text);

    // Adds one line; the caller passes a line without CR, LF or NUL. Raises
    // EStringListError "Unable to insert a line" when the list is full.
    void Add(std::string_view line);
    void Clear();

    // Reads all bytes (others may read meanwhile) and splits them.
    void LoadFromFile(const AnsiString& name);
    // Writes the joined text, replacing the file atomically.
    void SaveToFile(const AnsiString& name) const;

    // Most lines the list takes; Add and the loads refuse beyond it.
    void SetCapacityLimit(std::size_t maxLines) noexcept { FMaxLines = maxLines; }

    // Called around every whole change: (true) before, (false) after, so a
    // view can redraw once when all lines are in.
    std::function<void(bool before)> OnChange;

private:
    void Adopt(ByteBuffer&& bytes);
    void Changing();
    void Changed();

    ByteBuffer FBytes;                   // line bytes, back to back
    std::vector<std::size_t> FStarts;    // Count()+1 offsets into FBytes
    std::size_t FMaxLines;
};
