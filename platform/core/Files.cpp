#include "Files.h"

#include <cstdio>
#include <cstring>

#include "OsErrors.h"
#include "backend/Files.h"
#include "backend/Process.h"

namespace {

// Whether anything of that name exists; raises where the system cannot tell.
bool NameExists(const AnsiString& name, bool* isDirectory) {
    *isDirectory = false;
    if (name.empty()) return false;
    const sys::OsError e = sys::ProbeFile(name, isDirectory);
    if (e == 0) return true;
    if (sys::KindOf(e) == sys::ErrorKind::NotFound) return false;
    RaiseOpenError(name, e);
}

}  // namespace

bool FileExists(const AnsiString& name) {
    bool isDirectory = false;
    return NameExists(name, &isDirectory) && !isDirectory;
}

AnsiString ParamStr0() {
    AnsiString path;
    sys::ExecutablePath(&path);
    return path;
}

AnsiString FileBesideExecutable(std::string_view fileName) {
    AnsiString exe;
    const sys::OsError e = sys::ExecutablePath(&exe);
    // No folder at all: never the current one, nor the root "\\" would give.
    if (exe.empty())
        throw EFOpenError(e ? Format("Cannot open file \"%s\". %s", {fileName, SysErrorMessage(e)})
                            : Format("Cannot open file \"%s\"", {fileName}));
    const AnsiString name = IncludeTrailingBackslash(ExtractFilePath(exe)) + AnsiString(fileName);
    if (e != 0) RaiseOpenError(name, e);
    return name;
}

AnsiString SettingsFilePath(std::string_view fileName) {
    const AnsiString beside = FileBesideExecutable(fileName);
    const AnsiString own = sys::UserSettingsFolder();
    if (own.empty()) return beside;  // the one rule, asking the system nothing more
    bool isDirectory = false;
    if (NameExists(beside, &isDirectory) || sys::MayCreateFilesIn(ExtractFilePath(beside))) return beside;
    return IncludeTrailingBackslash(own) + AnsiString(fileName);
}

void MakeSettingsFolder(const AnsiString& settingsFile) {
    const AnsiString own = sys::UserSettingsFolder();
    if (own.empty() || ExtractFilePath(settingsFile) != IncludeTrailingBackslash(own)) return;
    if (const sys::OsError e = sys::MakeUserSettingsFolder()) RaiseCreateError(settingsFile, e);
    // The settings go where the user did not point: say so, once a run.
    static bool told = false;
    if (const AnsiString other = sys::PassedOverHome(); !other.empty() && !told) {
        told = true;
        std::fprintf(stderr, "The folder \"%s\" is another user's; the settings are kept in \"%s\"\n",
                     other.c_str(), settingsFile.c_str());
        std::fflush(stderr);
    }
}

AnsiString FileNameFromText(std::u16string_view name) {
    AnsiString bytes;
    if (const sys::OsError e = sys::NameFromText(name, &bytes)) RaiseOpenError(bytes, e);
    return bytes;
}

namespace {

// Closes the file on every way out.
class FileCloser {
public:
    explicit FileCloser(sys::FileHandle f) : FFile(f) {}
    ~FileCloser() { sys::CloseFile(FFile); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    sys::FileHandle FFile;
};

}  // namespace

std::function<void(std::uint64_t)> BeforeFileRead;
std::function<void()> WhileReading;
std::chrono::steady_clock::time_point (*ReadingClock)() = std::chrono::steady_clock::now;

namespace {

// One read of at most `n` bytes at `offset`; a failure is the read error.
std::size_t ReadPiece(const AnsiString& name, sys::FileHandle f, std::uint64_t offset, char* buf,
                      std::size_t n) {
    if (BeforeFileRead) BeforeFileRead(offset);
    std::size_t got = 0;
    if (sys::OsError e = sys::ReadSome(f, buf, n, &got)) RaiseReadError(name, e);
    return got;
}

// Opens for reading as every whole read does; the size is a hint only.
sys::FileHandle OpenToRead(const AnsiString& name, std::uint64_t* size) {
    sys::FileHandle f = sys::kNoFile;
    if (sys::OsError e = sys::OpenForRead(name, &f, size)) RaiseOpenError(name, e);
    return f;
}

}  // namespace

ByteBuffer ReadWholeFile(const AnsiString& name) {
    std::uint64_t size = 0;
    sys::FileHandle f = OpenToRead(name, &size);
    FileCloser closer(f);

    ByteBuffer buf(static_cast<std::size_t>(size));
    std::size_t got = 0;
    for (;;) {
        std::size_t n = 0;
        if (got == buf.Size()) {
            // Full: grow only when the file really grew meanwhile, so a
            // large file is never copied into a bigger buffer.
            alignas(kIoAlignment) char probe[4096];  // a read's buffer, as any other
            n = ReadPiece(name, f, got, probe, sizeof probe);
            if (n == 0) break;
            buf.Resize(got + n + 65536);
            std::memcpy(buf.Data() + got, probe, n);
            got += n;
            continue;
        }
        n = ReadPiece(name, f, got, buf.Data() + got, buf.Size() - got);
        if (n == 0) break;
        got += n;
    }
    buf.Resize(got);
    return buf;
}

void ReadFileInPieces(const AnsiString& name, std::size_t pieceSize,
                      const std::function<void(std::string_view piece)>& take) {
    std::uint64_t size = 0;
    sys::FileHandle f = OpenToRead(name, &size);
    FileCloser closer(f);

    ByteBuffer buf(std::max<std::size_t>(pieceSize, 1));
    std::uint64_t offset = 0;
    auto lastServed = WhileReading ? ReadingClock() : std::chrono::steady_clock::time_point();
    while (std::size_t n = ReadPiece(name, f, offset, buf.Data(), buf.Size())) {
        take({buf.Data(), n});
        offset += n;
        if (WhileReading && ReadingClock() - lastServed >= kWhileReadingEvery) {
            WhileReading();
            lastServed = ReadingClock();
        }
    }
}

void WriteWholeFile(const AnsiString& name, std::string_view data, const AnsiString& openAtMostAs) {
    const sys::ReplaceResult r = sys::ReplaceWholeFile(name, data, openAtMostAs);
    switch (r.stage) {
    case sys::ReplaceStage::Done:
        return;
    case sys::ReplaceStage::Create:
        RaiseCreateError(name, r.code);
    case sys::ReplaceStage::Write:
        RaiseWriteError(name, r.code);
    }
}
