/*
 * Keeps settings as sections of key=value lines. The base class builds integer writes and
 * existence checks on the string and section calls. The in-memory class parses a whole file into
 * an ordered list of sections, answers lookups from that list and turns it back into text for
 * saving. Names and values are held in the file's own bytes for an ANSI file and in UTF-8
 * otherwise, so they are converted on the way in and out. Writes change memory only, until
 * UpdateFile saves them or refuses because of what loading found.
 */
#include "IniFiles.h"

#include "CodePage.h"
#include "Files.h"

void TCustomIniFile::WriteInteger(const AnsiString& section, const AnsiString& ident,
                                  int value) {
    WriteString(section, ident, IntToStr(value));
}

// Lists the section's keys and compares them without regard to case, so "font" finds "Font".
bool TCustomIniFile::ValueExists(const AnsiString& section, const AnsiString& ident) {
    TStrings keys;
    ReadSection(section, keys);
    for (std::size_t i = 0; i < keys.Count(); ++i)
        if (SameText(keys[i], ident)) return true;
    return false;
}

TMemIniFile::TMemIniFile(const AnsiString& fileName) : TCustomIniFile(fileName) {
    // An empty name or a missing file leaves an empty model and is no error. The bytes from
    // ReadWholeFile live until the call ends, which is as long as the view into them is used.
    if (!fileName.empty() && FileExists(fileName)) LoadFromText(ReadWholeFile(fileName).View());
}

void TMemIniFile::LoadFromText(std::string_view text) {
    FSections.clear();
    FForm = TextFormOf(text);
    // Must outlive the parsing below, as text may point into it once decoded.
    std::string converted;
    if (!DecodeTextFile(text, FForm, &converted, &text))
        throw EFOpenError(Format("Cannot open file \"%s\". The settings file is not valid %s text",
                                 {ExpandFileName(FileName()), EncodingName(FForm.Encoding)}));
    FNotPlainText = text.find('\0') != std::string_view::npos;
    // The form carries one mark and writes it back; a second one, in any
    // encoding, would be lost with the line it starts.
    FNotPlainText = FNotPlainText || text.starts_with("\xEF\xBB\xBF");
    FLinesBeforeSections = false;
    TStrings lines;
    lines.SetText(text);
    Section* current = nullptr;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        AnsiString t = Trim(lines[i]);
        if (t.empty() || t.front() == ';') continue;
        // "[ Main ]" is stored as "Main". A repeated header starts another section of the same
        // name, and FindSection then picks the later one.
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            FSections.push_back({Trim(std::string_view(t).substr(1, t.size() - 2)), {}});
            current = &FSections.back();
            continue;
        }
        if (!current) {
            FLinesBeforeSections = true;  // ignored here, and a flush would drop it
            continue;
        }
        std::size_t eq = t.find('=');
        if (eq == AnsiString::npos) {
            // Kept so that a flush writes it back, though lookups and key lists skip lines without
            // "=".
            current->lines.push_back(std::move(t));
        } else {
            std::string_view v(t);
            // Only the first "=" splits: "url = a=b" is stored as "url=a=b". Trimming here lets
            // FindEntry compare the key part as it stands.
            current->lines.push_back(Trim(v.substr(0, eq)) + "=" + Trim(v.substr(eq + 1)));
        }
    }
}

AnsiString TMemIniFile::ModelText(std::string_view bytes) const {
    if (FForm.Encoding == TTextEncoding::Ansi) return AnsiString(bytes);
    std::string utf8;
    Utf16ToUtf8(ScreenText(bytes), &utf8);  // never a half pair: always valid
    return utf8;
}

AnsiString TMemIniFile::ProgramText(std::string_view text) const {
    if (FForm.Encoding == TTextEncoding::Ansi) return AnsiString(text);
    std::u16string units;
    Utf8ToUtf16(text, &units);  // the model's text is valid UTF-8
    return BytesFromScreen(units);
}

// Searches from the end, so the last of several sections with the same name wins; reads, writes
// and key lists all go through here and agree on it.
TMemIniFile::Section* TMemIniFile::FindSection(const AnsiString& name) {
    const AnsiString wanted = ModelText(name);
    for (auto it = FSections.rbegin(); it != FSections.rend(); ++it)
        if (SameText(it->name, wanted)) return &*it;
    return nullptr;
}

// Also lets the last duplicate win. The index runs one above the line looked at, because an
// unsigned counter cannot drop below zero to end the loop. Returns -1 when no line has the key.
std::ptrdiff_t TMemIniFile::FindEntry(const Section& s, std::string_view key) {
    for (std::size_t i = s.lines.size(); i > 0; --i) {
        const AnsiString& line = s.lines[i - 1];
        std::size_t eq = line.find('=');
        if (eq != AnsiString::npos && SameText(std::string_view(line).substr(0, eq), key))
            return static_cast<std::ptrdiff_t>(i - 1);
    }
    return -1;
}

AnsiString TMemIniFile::ReadString(const AnsiString& section, const AnsiString& ident,
                                   const AnsiString& defaultValue) {
    if (Section* s = FindSection(section)) {
        std::ptrdiff_t i = FindEntry(*s, ModelText(ident));
        if (i >= 0) {
            const AnsiString& line = s->lines[static_cast<std::size_t>(i)];
            // FindEntry matches only lines with "=", so the search succeeds. For "size=" the
            // result is an empty string, not the default.
            const std::string_view value = std::string_view(line).substr(line.find('=') + 1);
            if (FForm.Encoding == TTextEncoding::Ansi) return AnsiString(value);
            // What the user wrote: the code page's own bytes for it, or a
            // file name the system can open where the code page lacks a
            // character (never a stand-in that would name another file).
            std::u16string units;
            Utf8ToUtf16(value, &units);
            return FileNameFromText(units);
        }
    }
    return defaultValue;
}

void TMemIniFile::WriteString(const AnsiString& section, const AnsiString& ident,
                              const AnsiString& value) {
    Section* s = FindSection(section);
    if (!s) {
        FSections.push_back({ModelText(section), {}});
        s = &FSections.back();
    }
    const AnsiString key = ModelText(ident);
    AnsiString line = key + "=" + ModelText(value);
    // An existing key is replaced in its place, keeping the order of the lines; a new one goes to
    // the end of the section.
    std::ptrdiff_t i = FindEntry(*s, key);
    if (i >= 0)
        s->lines[static_cast<std::size_t>(i)] = std::move(line);
    else
        s->lines.push_back(std::move(line));
}

void TMemIniFile::ReadSection(const AnsiString& section, TStrings& keys) {
    keys.Clear();
    if (Section* s = FindSection(section))
        for (const AnsiString& line : s->lines) {
            std::size_t eq = line.find('=');
            if (eq == AnsiString::npos) continue;
            keys.Add(ProgramText(std::string_view(line).substr(0, eq)));
        }
}

// Section "A" holding "x=1" gives "[A]", "x=1" and a blank line. Comments and blank lines from the
// loaded file are not in the model, so they do not come back.
AnsiString TMemIniFile::FlushText() const {
    AnsiString out;
    for (const Section& s : FSections) {
        out += "[" + s.name + "]\r\n";
        for (const AnsiString& line : s.lines) out += line + "\r\n";
        out += "\r\n";
    }
    return EncodeTextFile(out, FForm);
}

// Both checks come before the write, so a refusal leaves the file on disk as it was.
void TMemIniFile::UpdateFile() {
    if (FNotPlainText)
        throw EFCreateError(Format("Cannot create file \"%s\". The settings file is not plain ANSI text",
                                   {ExpandFileName(FileName())}));
    if (FLinesBeforeSections)
        throw EFCreateError(Format("Cannot create file \"%s\". The settings file has lines before its first section",
                                   {ExpandFileName(FileName())}));
    WriteWholeFile(FileName(), FlushText());
}
