// Settings files: the abstract base and the in-memory implementation.
// Portable core.
#pragma once

#include <vector>

#include "Classes.h"
#include "SysUtils.h"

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
// Bytes the rules cannot read are never destroyed: one UTF-8 byte-order
// mark is skipped when read and written back by a flush; a file that holds
// a NUL (everything after it goes unread), starts with a UTF-16 byte-order
// mark or with more than one UTF-8 mark is read as the rules say, but
// UpdateFile refuses to replace it, raising EFCreateError "Cannot create
// file "%s". The settings file is not plain ANSI text" and leaving it
// untouched. So does a file with lines before its first section that are
// neither blank nor comments, which the rules ignore and a flush would
// drop: "Cannot create file "%s". The settings file has lines before its
// first section". Whatever UpdateFile writes reads back as the same model.
//   "\xEF\xBB\xBF[A]\nx=1\n" reads x=1; a flush writes "\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n".
//   "x=1\n[A]\n" reads no x; UpdateFile refuses it.
class TMemIniFile : public TCustomIniFile {
public:
    // Loads the file when it exists (a directory counts as no file).
    // Raises EFOpenError when it exists but cannot be read.
    explicit TMemIniFile(const AnsiString& fileName);

    AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                          const AnsiString& defaultValue) override;
    void WriteString(const AnsiString& section, const AnsiString& ident,
                     const AnsiString& value) override;
    void ReadSection(const AnsiString& section, TStrings& keys) override;
    void UpdateFile() override;

    // The text a flush writes.
    AnsiString FlushText() const;
    // Replaces the model with the one parsed from `text`, and notes a UTF-8
    // mark to write back and bytes that a flush would lose.
    void LoadFromText(std::string_view text);

private:
    struct Section {
        AnsiString name;
        std::vector<AnsiString> lines;
    };
    Section* FindSection(const AnsiString& name);
    static std::ptrdiff_t FindEntry(const Section& s, const AnsiString& key);

    std::vector<Section> FSections;
    bool FUtf8Bom = false;
    bool FNotPlainText = false;
    bool FLinesBeforeSections = false;
};
