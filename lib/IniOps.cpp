/*
 * Thin wrappers over TMemIniFile: SetIniData changes a value in memory, and FlushIniFile writes
 * the file, so a caller that wants a change kept must flush after setting it.
 */
#include "IniOps.h"

TIniFileOps::TIniFileOps(const AnsiString& FileName) : TMemIniFile(FileName) {}

TIniFileOps::~TIniFileOps() = default;

void TIniFileOps::SetIniData(const AnsiString& Section, const AnsiString& Ident, int IntToWrite) {
    WriteInteger(Section, Ident, IntToWrite);
}

AnsiString TIniFileOps::GetIniData(const AnsiString& Section, const AnsiString& Ident,
                                   const AnsiString& /*Default*/) {
    return ReadString(Section, Ident, "");
}

void TIniFileOps::FlushIniFile() { UpdateFile(); }

const TUnitInfo IniOpsUnit{"IniOps", nullptr, nullptr};
