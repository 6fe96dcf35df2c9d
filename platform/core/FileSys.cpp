/*
 * Wraps the system's file and process calls for the rest of the program, turning failures to open,
 * read or write into raised errors that carry the file name. Whole files are read into one buffer
 * or replaced in one call, while the path lookup falls back to its input.
 */
#include "FileSys.h"

#include <cstring>

#include "OsErrors.h"
#include "backend/Files.h"
#include "backend/Process.h"

bool FileExists(const AnsiString& name) { return !name.empty() && sys::IsFile(name); }

AnsiString ExpandFileName(const AnsiString& name) {
    AnsiString full;
    return sys::AbsolutePath(name, &full) == 0 ? full : name;
}

AnsiString SysErrorMessage(int code) {
    AnsiString s = sys::ErrorText(code);
    // Strips line ends, blanks and full stops, so "Access denied.\r\n" becomes "Access denied".
    // Without the cast, bytes from 80 hex up could be negative and be stripped too.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) <= 32 || s.back() == '.'))
        s.pop_back();
    return s;
}

AnsiString ParamStr0() { return sys::ExecutablePath(); }

namespace {

// Closes the file on every way out.
class FileCloser {
public:
    explicit FileCloser(sys::FileHandle f) : FFile(f) {}
    ~FileCloser() { sys::CloseFile(FFile); }
    // A copy would close the same handle twice.
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    sys::FileHandle FFile;
};

}  // namespace

ByteBuffer ReadWholeFile(const AnsiString& name) {
    sys::FileHandle f = sys::kNoFile;
    std::uint64_t size = 0;
    if (sys::OsError e = sys::OpenForRead(name, &f, &size)) RaiseOpenError(name, e);
    // Made only after the open succeeded; from here on a raised read error closes the file too.
    FileCloser closer(f);

    ByteBuffer buf(static_cast<std::size_t>(size));
    std::size_t got = 0;
    for (;;) {
        std::size_t n = 0;
        // With 100 bytes expected and 50 more found, the buffer grows to 65686 and is cut to 150
        // at the end.
        if (got == buf.Size()) {
            // Full: grow only when the file really grew meanwhile, so a
            // large file is never copied into a bigger buffer.
            char probe[4096];
            if (sys::OsError e = sys::ReadSome(f, probe, sizeof probe, &n)) RaiseReadError(name, e);
            if (n == 0) break;
            buf.Resize(got + n + 65536);
            std::memcpy(buf.Data() + got, probe, n);
            got += n;
            continue;
        }
        if (sys::OsError e = sys::ReadSome(f, buf.Data() + got, buf.Size() - got, &n))
            RaiseReadError(name, e);
        // Only a read of nothing ends the loop; a short read just moves on.
        if (n == 0) break;
        got += n;
    }
    buf.Resize(got);
    return buf;
}

void WriteWholeFile(const AnsiString& name, std::string_view data) {
    const sys::ReplaceResult r = sys::ReplaceWholeFile(name, data);
    switch (r.stage) {
    case sys::ReplaceStage::Done:
        return;
    case sys::ReplaceStage::Create:
        RaiseCreateError(name, r.code);
    case sys::ReplaceStage::Write:
        RaiseWriteError(name, r.code);
    }
}
