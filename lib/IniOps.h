// The program's settings file.
#pragma once

#include "IniFiles.h"
#include "System.h"

class TIniFileOps : public TMemIniFile {
public:
    // Loads the file when it exists; raises EFOpenError when it exists but
    // cannot be read.
    explicit TIniFileOps(const AnsiString& FileName);
    ~TIniFileOps() override;

    // Stores the decimal form of IntToWrite as the key's value, in memory.
    void SetIniData(const AnsiString& Section, const AnsiString& Ident, int IntToWrite);
    // The key's value, or "" when the section or key is missing. Default is
    // not used: a missing key always reads as "".
    AnsiString GetIniData(const AnsiString& Section, const AnsiString& Ident,
                          const AnsiString& Default);
    // Rewrites the whole file from memory, atomically.
    void FlushIniFile();
};

extern const TUnitInfo IniOpsUnit;
