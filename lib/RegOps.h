// RegOps: an INI-style view of one key of the current user's registry,
// HKEY_CURRENT_USER\<base><main>, whose sub-keys are the sections, with a
// reader for one-character settings.
#pragma once

#include "Registry.h"
#include "System.h"

class TRegObj : public TRegistryIniFile {
public:
    // Empty arguments take the defaults: main section
    // "{4056D9DB-B121-4468-9493-85BC6330B4A7}", data section "Data", base
    // section "Software\" (the base keeps its trailing backslash, as the
    // key path is base + main). Opens the key with full access, making it
    // when missing; raises nothing when neither works.
    TRegObj(AnsiString TheMainSection, AnsiString TheDataSection, AnsiString TheBaseSection);
    ~TRegObj() override;

    // The first character of the string value AKey in the data section, or
    // ADefault when the section or value is missing or the text is empty.
    // Raises ERegistryException for a non-string value with data.
    char GRD(const AnsiString& AKey, char ADefault);

    const AnsiString& SharedSection() const noexcept { return FSharedSection; }
    const AnsiString& MainSection() const noexcept { return FMainSection; }
    const AnsiString& DataSection() const noexcept { return FDataSection; }
    void SetDataSection(const AnsiString& value) { FDataSection = value; }
    const AnsiString& BaseSection() const noexcept { return FBaseSection; }
    const AnsiString& SectionSet() const noexcept { return FSectionSet; }

private:
    AnsiString FSharedSection;
    AnsiString FMainSection;
    AnsiString FDataSection;
    AnsiString FBaseSection;
    AnsiString FSectionSet;
    [[maybe_unused]] bool FRegObjFreed;  // false from construction on; nothing reads it
};

// The module's start-up and shut-down record; RegOps has neither step.
extern const TUnitInfo RegOpsUnit;
