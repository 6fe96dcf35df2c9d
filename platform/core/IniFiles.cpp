#include "IniFiles.h"

#include "FileSys.h"

void TCustomIniFile::WriteInteger(const AnsiString& section, const AnsiString& ident,
                                  int value) {
    WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ValueExists(const AnsiString& section, const AnsiString& ident) {
    TStrings keys;
    ReadSection(section, keys);
    for (std::size_t i = 0; i < keys.Count(); ++i)
        if (SameText(keys[i], ident)) return true;
    return false;
}

TMemIniFile::TMemIniFile(const AnsiString& fileName) : TCustomIniFile(fileName) {
    if (!fileName.empty() && FileExists(fileName)) LoadFromText(ReadWholeFile(fileName).View());
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Boms[] = {"\xFF\xFE", "\xFE\xFF"};

}  // namespace

void TMemIniFile::LoadFromText(std::string_view text) {
    FSections.clear();
    FNotPlainText = text.find('\0') != std::string_view::npos;
    for (std::string_view bom : kUtf16Boms) FNotPlainText = FNotPlainText || text.starts_with(bom);
    FUtf8Bom = text.starts_with(kUtf8Bom);
    if (FUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    // One mark is written back; a second one would be lost with its line.
    FNotPlainText = FNotPlainText || text.starts_with(kUtf8Bom);
    FLinesBeforeSections = false;
    TStrings lines;
    lines.SetText(text);
    Section* current = nullptr;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        AnsiString t = Trim(lines[i]);
        if (t.empty() || t.front() == ';') continue;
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
            current->lines.push_back(std::move(t));
        } else {
            std::string_view v(t);
            current->lines.push_back(Trim(v.substr(0, eq)) + "=" + Trim(v.substr(eq + 1)));
        }
    }
}

TMemIniFile::Section* TMemIniFile::FindSection(const AnsiString& name) {
    for (auto it = FSections.rbegin(); it != FSections.rend(); ++it)
        if (SameText(it->name, name)) return &*it;
    return nullptr;
}

std::ptrdiff_t TMemIniFile::FindEntry(const Section& s, const AnsiString& key) {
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
        std::ptrdiff_t i = FindEntry(*s, ident);
        if (i >= 0) {
            const AnsiString& line = s->lines[static_cast<std::size_t>(i)];
            return line.substr(line.find('=') + 1);
        }
    }
    return defaultValue;
}

void TMemIniFile::WriteString(const AnsiString& section, const AnsiString& ident,
                              const AnsiString& value) {
    Section* s = FindSection(section);
    if (!s) {
        FSections.push_back({section, {}});
        s = &FSections.back();
    }
    AnsiString line = ident + "=" + value;
    std::ptrdiff_t i = FindEntry(*s, ident);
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
            if (eq != AnsiString::npos) keys.Add(std::string_view(line).substr(0, eq));
        }
}

AnsiString TMemIniFile::FlushText() const {
    AnsiString out(FUtf8Bom ? kUtf8Bom : "");
    for (const Section& s : FSections) {
        out += "[" + s.name + "]\r\n";
        for (const AnsiString& line : s.lines) out += line + "\r\n";
        out += "\r\n";
    }
    return out;
}

void TMemIniFile::UpdateFile() {
    if (FNotPlainText)
        throw EFCreateError(Format("Cannot create file \"%s\". The settings file is not plain ANSI text",
                                   {ExpandFileName(FileName())}));
    if (FLinesBeforeSections)
        throw EFCreateError(Format("Cannot create file \"%s\". The settings file has lines before its first section",
                                   {ExpandFileName(FileName())}));
    WriteWholeFile(FileName(), FlushText());
}
