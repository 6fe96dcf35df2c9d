// The main window and the scrub job.
#pragma once

#include <string_view>

#include "Forms.h"
#include "System.h"

// Exit code of a run whose job failed (also after the error box).
inline constexpr int kExitJobFailed = 2;

inline constexpr int MaxSizeAllowed = 100000;
inline constexpr const char* IniFileName = "Quillob.ini";

class TQuillobberForm : public TForm {
public:
    explicit TQuillobberForm(TComponent* owner);

    TListBox* lbResults = nullptr;
    TEdit* edtFilePath = nullptr;
    TTimer* Timer1 = nullptr;
    TButton* btnTest = nullptr;
    TLabel* Label1 = nullptr;

    // Tick of Timer1: stops the timer and runs the job once.
    void btnTestClick(TObject* Sender);
    // Reads the settings, loads, cuts, scrubs and saves, then ends the
    // process. Returns only by raising, when the settings file exists but
    // cannot be read.
    void ReadAndScrub();
};

extern TQuillobberForm* QuillobberForm;

// The eleven replacement passes, in order, over a whole text.
AnsiString ScrubText(std::string_view text);

extern const TFormLayout QuillobberLayout;
extern const TUnitInfo ScrubOpsUnit;
