// The program module: its modules' start-up order and its main block.
#pragma once

#include <span>

#include "System.h"

// RegOps, StringsOps, IniOps, ScrubOps: the order their start-up steps run.
std::span<const TUnitInfo> QuillobUnits();

// Start-up steps, then the main block; never returns.
[[noreturn]] void QuillobMain(int argc, char** argv);
