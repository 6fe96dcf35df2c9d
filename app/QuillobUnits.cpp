/*
 * Brings the platform up, runs the units' start-up steps and then the form's message loop, each of
 * these two stages with its own failure handler, which gets null for an error that is not an
 * Exception.
 */
#include "Forms.h"
#include "IniOps.h"
#include "Quillob.h"
#include "RegOps.h"
#include "ScrubOps.h"
#include "StringsOps.h"

std::span<const TUnitInfo> QuillobUnits() {
    // Static, because the returned span only points at this array.
    static const TUnitInfo units[] = {RegOpsUnit, StringsOpsUnit, IniOpsUnit, ScrubOpsUnit};
    return units;
}

void QuillobMain(int argc, char** argv) {
    PlatformStartup(argc, argv);
    try {
        InitUnits(QuillobUnits());
    } catch (const Exception& e) {
        HandleStartupFailure(&e);
    } catch (...) {
        HandleStartupFailure(nullptr);
    }
    try {
        Application->Initialize();
        Application->CreateForm(QuillobberForm);
        Application->Run();
    } catch (const Exception& e) {
        HandleMainBlockFailure(&e);
    } catch (...) {
        HandleMainBlockFailure(nullptr);
    }
    Halt();
}
