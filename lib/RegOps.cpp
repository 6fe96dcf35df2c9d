#include "RegOps.h"

#include <utility>

namespace {

const char* const kSharedSection = "{4056D9DB-B121-4468-9493-85BC6330B4A7}";
const char* const kDefaultDataSection = "Data";
const char* const kDefaultBaseSection = "Software\\";

AnsiString OrDefault(AnsiString value, const char* fallback) {
    return value.empty() ? AnsiString(fallback) : value;
}

}  // namespace

// The base class opens the key before the fields exist, so the key path is
// worked out from the arguments a second time here.
TRegObj::TRegObj(AnsiString TheMainSection, AnsiString TheDataSection, AnsiString TheBaseSection)
    : TRegistryIniFile(OrDefault(TheBaseSection, kDefaultBaseSection) +
                           OrDefault(TheMainSection, kSharedSection),
                       regsvc::kKeyAllAccess),
      FSharedSection(kSharedSection),
      FMainSection(OrDefault(std::move(TheMainSection), kSharedSection)),
      FDataSection(OrDefault(std::move(TheDataSection), kDefaultDataSection)),
      FBaseSection(OrDefault(std::move(TheBaseSection), kDefaultBaseSection)),
      FSectionSet(FBaseSection + FMainSection),
      FRegObjFreed(false) {}

TRegObj::~TRegObj() = default;

char TRegObj::GRD(const AnsiString& AKey, char ADefault) {
    AnsiString value = ReadString(FDataSection, AKey, AnsiString(1, ADefault));
    return value.empty() ? ADefault : value.front();
}

const TUnitInfo RegOpsUnit = {"RegOps", nullptr, nullptr};
