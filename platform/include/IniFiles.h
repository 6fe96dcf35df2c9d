// Settings files: the abstract base and the in-memory implementation.
// Portable core.
#pragma once

#include <vector>

#include "Classes.h"
#include "SysUtils.h"
#include "TextEncoding.h"

// Abstract settings store of sections holding key=value entries.
class TCustomIniFile {
public:
    explicit TCustomIniFile(AnsiString fileName) : FFileName(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    virtual AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                                  const AnsiString& defaultValue) = 0;
    virtual void WriteString(const AnsiString& section, const AnsiString& ident,
                             const AnsiString& value) = 0;
    // Decimal text of `value`, through WriteString.
    virtual void WriteInteger(const AnsiString& section, const AnsiString& ident, int value);
    // The keys of the section's entries, in order; empty when it is missing.
    virtual void ReadSection(const AnsiString& section, TStrings& keys) = 0;
    virtual void UpdateFile() = 0;

    // True when the section holds an entry with that key (any letter case).
    bool ValueExists(const AnsiString& section, const AnsiString& ident);

    const AnsiString& FileName() const noexcept { return FFileName; }

private:
    AnsiString FFileName;
};

// Whole settings file held in memory. Loading reads the file once; reads
// and writes work on memory; UpdateFile rewrites the whole file atomically.
//
// File rules: lines end with CR LF, CR or LF; a NUL ends the text. Each
// line is trimmed of bytes <= 32, then: empty -> ignored; ";..." ->
// comment; "[...]" -> new section (always appended, duplicates kept);
// before the first header -> ignored; contains "=" -> entry "key=value"
// with both sides trimmed; else a plain line kept for the flush.
// Lookup: a section or key matches without regard to letter case; the last
// of several equal names wins. A flush writes "[name]", its lines and one
// empty line per section, every line ending CR LF.
//
// Encodings (TextEncoding.h): a file is read in the encoding it was saved
// in, ANSI (the program's bytes), UTF-8 (with a mark, or valid UTF-8
// holding a byte above 7F) or UTF-16 with a mark, and a flush writes it in
// that encoding again, mark included. The model keeps the file's own text
// (UTF-8 for a Unicode file), so every line a flush writes back has the
// characters it had; names and values cross into and out of it as the
// program's bytes (CodePage.h). A value that the system's code page cannot
// hold reads as a file name with short names for the parts it lacks
// (FileNameFromText), or raises EFOpenError where it has none.
//
// Bytes the rules cannot read are never destroyed: a file that holds a NUL
// (everything after it goes unread), or a second byte-order mark after the
// first, is read as the rules say, but UpdateFile refuses to replace it,
// raising EFCreateError "Cannot create file "%s". The settings file is not
// plain ANSI text" and leaving it untouched. So does a file with lines
// before its first section that are neither blank nor comments, which the
// rules ignore and a flush would drop: "Cannot create file "%s". The
// settings file has lines before its first section". A file that is not
// valid in its encoding (a UTF-8 mark before bytes that are no UTF-8,
// UTF-16 of an odd length) is not read at all: EFOpenError "Cannot open
// file "%s". The settings file is not valid UTF-8 text" (or UTF-16), so it
// is never rewritten either. Whatever UpdateFile writes reads back as the
// same model.
//   "\xEF\xBB\xBF[A]\nx=\xC3\xA9\n" reads x = "é" in the program's bytes
//   ("\xE9" on code page 1252); a flush writes "\xEF\xBB\xBF[A]\r\nx=\xC3\xA9\r\n\r\n".
//   "x=1\n[A]\n" reads no x; UpdateFile refuses it.
class TMemIniFile : public TCustomIniFile {
public:
    // Loads the file when it exists (a directory counts as no file).
    // Raises EFOpenError when it exists but cannot be read or decoded, or
    // when the system cannot tell whether it exists.
    explicit TMemIniFile(const AnsiString& fileName);

    AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                          const AnsiString& defaultValue) override;
    void WriteString(const AnsiString& section, const AnsiString& ident,
                     const AnsiString& value) override;
    void ReadSection(const AnsiString& section, TStrings& keys) override;
    void UpdateFile() override;

    // The bytes a flush writes, in the file's encoding.
    AnsiString FlushText() const;
    // Replaces the model with the one parsed from the file's bytes `text`,
    // noting its encoding and bytes that a flush would lose. Raises
    // EFOpenError when the bytes are not valid in their encoding.
    void LoadFromText(std::string_view text);
    // The encoding the file was read in, and a flush writes.
    TTextForm Form() const noexcept { return FForm; }

private:
    struct Section {
        AnsiString name;
        std::vector<AnsiString> lines;
    };
    Section* FindSection(const AnsiString& name);
    static std::ptrdiff_t FindEntry(const Section& s, std::string_view key);
    // The program's bytes as the model's text, and back (see above).
    AnsiString ModelText(std::string_view bytes) const;
    AnsiString ProgramText(std::string_view text) const;

    std::vector<Section> FSections;
    TTextForm FForm;
    bool FNotPlainText = false;
    bool FLinesBeforeSections = false;
};
