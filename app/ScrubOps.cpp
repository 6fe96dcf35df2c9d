#include "ScrubOps.h"

#include <optional>

#include "Files.h"
#include "IniOps.h"
#include "StringsOps.h"

TQuillobberForm* QuillobberForm = nullptr;

namespace {

constexpr const char* kSecLocation = "FileLocation";
constexpr const char* kKeyFilePath = "FilePath";
constexpr const char* kSecLimits = "FileLimits";
constexpr const char* kKeyMaxFileSize = "MaxFileSize";
constexpr const char* kOutputPrefix = "Mod";

struct TReplacement {
    std::string_view From, To;
};

// Applied in this order; the last pass sees the spaces the others made.
constexpr TReplacement kScrubPasses[] = {
    {"\"", ""}, {";", " "}, {"/", " "}, {"\\", " "}, {"?", " "}, {{&cTB, 1}, " "},
    {"(", ""},  {")", ""},  {"{", ""},  {"}", ""},   {"  ", ""},
};

constexpr TLayoutControl kControls[] = {
    {.Name = "Label1", .ClassName = "TLabel", .Left = 6, .Top = 42, .Width = 483, .Height = 13,
     .Text = "Output File Path", .Alignment = TAlignment::taCenter, .FocusControl = "edtFilePath"},
    {.Name = "lbResults", .ClassName = "TListBox", .Left = 8, .Top = 89, .Width = 487,
     .Height = 207, .TabOrder = 0, .ItemHeight = 13, .AccessibleName = "File Contents"},
    {.Name = "edtFilePath", .ClassName = "TEdit", .Left = 6, .Top = 16, .Width = 483,
     .Height = 21, .TabOrder = 1},
    {.Name = "btnTest", .ClassName = "TButton", .Left = 439, .Top = 54, .Width = 51, .Height = 25,
     .TabOrder = 2, .Text = "Test"},
    {.Name = "Timer1", .ClassName = "TTimer", .Interval = 200, .OnTimer = "btnTestClick"},
};

// How to fill in an empty FilePath, after the settings file's name: a
// first run ends here, and often in a folder the user never saw (an
// installed copy's settings are in the user's own folder).
constexpr const char* kFilePathHint =
    kNativePathStyle == PathStyle::Posix
        ? ": name the file to clean in its [FileLocation] section, as in FilePath=/path/to/notes.txt"
        : ": name the file to clean in its [FileLocation] section, as in FilePath=C:\\path\\to\\notes.txt";

// One line on stderr and in the system's log: an unattended run must say
// why it failed.
void ReportJobFailure(AnsiString line) {
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    ReportFailure(line);
}

// The failing error's message, with what the user needs beside it to act:
// the file and the OS's reason of a failed write, and the settings file
// when the input could not be opened because FilePath is empty (`theFile`
// the input's path, null when it was never read). Call inside a catch
// block; never raises.
AnsiString FailureLine(const TIniFileOps& ini, const AnsiString* theFile) {
    try {
        throw;
    } catch (const EWriteError& e) {
        if (!e.FileName().empty())
            return e.Message() + ": \"" + e.FileName() + "\"" + (e.Reason().empty() ? "" : ": " + e.Reason());
    } catch (const EFOpenError& e) {
        if (theFile && theFile->empty())
            return e.Message() + ". FilePath in \"" + ExpandFileName(ini.FileName()) + "\" is empty" +
                   kFilePathHint;
    } catch (...) {
    }
    return CurrentErrorMessage();
}

}  // namespace

const TFormLayout QuillobberLayout{
    .Caption = "Form1", .Left = 1045, .Top = 315, .Width = 524, .Height = 355,
    .Position = TPosition::poDesktopCenter, .FontName = "MS Sans Serif", .FontHeight = -11,
    .PixelsPerInch = 96, .TextHeight = 13, .Controls = kControls};

AnsiString ScrubText(std::string_view text) {
    AnsiString s(text);
    for (const TReplacement& r : kScrubPasses) s = StringReplace(s, r.From, r.To);
    return s;
}

TQuillobberForm::TQuillobberForm(TComponent* owner)
    : TForm(owner, QuillobberLayout,
            {PublishField("lbResults", lbResults), PublishField("edtFilePath", edtFilePath),
             PublishField("Timer1", Timer1), PublishField("btnTest", btnTest),
             PublishField("Label1", Label1),
             PublishHandler("btnTestClick", [this](TObject* s) { btnTestClick(s); })}) {}

void TQuillobberForm::btnTestClick(TObject*) {
    Timer1->SetEnabled(false);
    try {
        ReadAndScrub();
    } catch (...) {
        // The job never ran: closing the window must not report success.
        ExitCode = kExitJobFailed;
        if (Headless()) {
            // Nobody could ever close the idle window here.
            Application->HandleException(this);
            Halt();
        }
        // The box is for whoever watches the screen; the line, as for every
        // other failure, for whoever reads standard error or the log later.
        ReportJobFailure(CurrentErrorMessage());
        throw;
    }
}

void TQuillobberForm::ReadAndScrub() {
    int MaxFileSize = MaxSizeAllowed;
    // ProgFilePath + IniFileName, unless that is missing where the user may
    // not write (an installed program): then the user's own settings folder.
    // A program whose folder the system cannot name fails here rather than
    // read another folder's settings.
    const AnsiString IniFilePath = SettingsFilePath(IniFileName);
    auto TheIniObj = std::make_unique<TIniFileOps>(IniFilePath);
    std::optional<AnsiString> Input;  // for the failure line
    // The load may take minutes: the window keeps answering meanwhile, and
    // a close asked for waits for the job, which ends the process anyway.
    TLongJob job;
    try {
        // A quoted path (Windows' "Copy as path") names the file inside.
        Input = UnquotedPath(Trim(TheIniObj->GetIniData(kSecLocation, kKeyFilePath, "")));
        const AnsiString TheFile = *Input;
        if (!TheIniObj->ValueExists(kSecLimits, kKeyMaxFileSize)) {
            TheIniObj->SetIniData(kSecLimits, kKeyMaxFileSize, MaxSizeAllowed);
            MakeSettingsFolder(IniFilePath);
            TheIniObj->FlushIniFile();
        }
        AnsiString TempStr = Trim(TheIniObj->GetIniData(kSecLimits, kKeyMaxFileSize, ""));
        if (!TempStr.empty()) MaxFileSize = StrToInt(TempStr);
        if (MaxFileSize > MaxSizeAllowed) MaxFileSize = MaxSizeAllowed;

        edtFilePath->SetText(TheFile);
        TStrings& Lines = lbResults->Items();
        // The load, the cut and the scrub are one change of the box: it
        // redraws once, with the lines the output gets (each redraw of a
        // thousand rows costs more than the whole scrub).
        std::optional<TStringsUpdate> update(std::in_place, Lines);
        // Nothing past the cut can reach the output, and the box shows only
        // its top rows before the cut: the rest is read and counted, not kept.
        const std::size_t Kept = MaxFileSize > 0 ? static_cast<std::size_t>(MaxFileSize) : 0;
        Lines.LoadFromFileBounded(TheFile, Kept, TListBox::kMostShownRows);

        // Counted on the joined text, without building all of it.
        if (static_cast<long long>(Lines.TextLength()) > MaxFileSize) Lines.SetText(Lines.TextPrefix(Kept));
        TempStr = ScrubText(Lines.Text());
        Lines.SetText(TempStr);
        update.reset();
        // Beside the input: the prefix goes in front of the file-name part and
        // the folder part stays as written, so a bare name stays where it is.
        // It carries the input's text, so it is made no more open than that.
        Lines.SaveToFile(PrefixFileName(TheFile, kOutputPrefix), TheFile);
    } catch (...) {
        // Whatever failed, the settings object is freed and the run ends.
        ExitCode = kExitJobFailed;
        ReportJobFailure(FailureLine(*TheIniObj, Input ? &*Input : nullptr));
    }
    TheIniObj.reset();
    Halt();
}

const TUnitInfo ScrubOpsUnit{"ScrubOps", nullptr, nullptr};
