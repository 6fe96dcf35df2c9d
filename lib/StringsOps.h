// The library's shared string and character constants, and two
// one-character settings read from the current user's registry at start.
#pragma once

#include "SysUtils.h"
#include "System.h"

// The library's shared constants, in their declaration order. This program
// reads only cLine (the default of both settings) and cTB (the scrub job's
// tab); the others are kept, with their values, for the library's other users.
inline const AnsiString cNewLine = "\r\n";
inline constexpr char cLine = '|';
inline const AnsiString sNull = "";
inline const AnsiString sTrue = "True";
inline const AnsiString sFalse = "False";
inline const AnsiString cName = "Char";
inline const AnsiString bName = "Boolean";
inline const AnsiString sName = "String";
inline const AnsiString iName = "Integer";
inline const AnsiString fName = "Float";
inline const AnsiString biName = "Binary";
inline const AnsiString cNL = "\r\n";
inline constexpr char cTB = '\t';
inline const AnsiString cEQS = " = ";
inline const AnsiString sNU = "";
inline const AnsiString sTR = "True";
inline const AnsiString sFA = "False";
inline const AnsiString DfltStr = "";
inline const AnsiString sDF = "";
inline const AnsiString N_A = "N/A";

// Windows virtual-key codes of Enter, Right arrow and Left arrow.
inline constexpr int cEnter = 13;
inline constexpr int cRtArrow = 39;
inline constexpr int cLtArrow = 37;
inline constexpr int kEnter = 13;
inline constexpr int kRtArrow = 39;
inline constexpr int kLtArrow = 37;

enum Direction_Type {
    dtNone, dtUp, dtDown, dtLeft, dtRight, dtCurrUp, dtCurrDown,
    dtForward, dtBackward, dtNext, dtPrevious, dtError
};

// Byte 0 until InitRegistrySettings has run.
extern char TheSeparater;
extern char TheDelimiter;

// Reads StringSeparater and StringDelimiter from the "StringsOps" sub-key
// of the program's key (created when missing), each defaulting to cLine.
// A value of a non-string type raises ERegistryException.
void InitRegistrySettings();

extern const TUnitInfo StringsOpsUnit;
