#include "StringsOps.h"

#include "RegOps.h"

char TheSeparater = 0;
char TheDelimiter = 0;

void InitRegistrySettings() {
    TRegObj reg("", "StringsOps", "");
    // The object closes its key on every path, also when a read raises.
    TheSeparater = reg.GRD("StringSeparater", cLine);
    TheDelimiter = reg.GRD("StringDelimiter", cLine);
}

const TUnitInfo StringsOpsUnit{"StringsOps", InitRegistrySettings, nullptr};
