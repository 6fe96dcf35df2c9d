// Compiled for Windows only: the platform's own headers and ours in one file.
// A name of ours that the Windows headers define as a macro or a type
// (HKEY, REG_SZ, MessageBox, ...) breaks this build.
#include <windows.h>

#include "Files.h"
#include "Forms.h"
#include "IniOps.h"
#include "Registry.h"
#include "RegOps.h"
#include "ScrubOps.h"
#include "StringsOps.h"
#include "backend/Files.h"
#include "backend/Process.h"
#include "backend/RegistryStore.h"

static_assert(regsvc::kRegSz == REG_SZ && regsvc::kRegExpandSz == REG_EXPAND_SZ &&
              regsvc::kRegDword == REG_DWORD && regsvc::kKeyAllAccess == KEY_ALL_ACCESS &&
              regsvc::kKeyRead == KEY_READ,
              "our registry codes are the Windows ones");
