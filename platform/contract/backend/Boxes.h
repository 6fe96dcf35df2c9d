// Message boxes. Declared here, defined by the UI backend; the ground rules
// are in backend/Application.h.
//
// Worked example, the core's error box:
//   if (uisvc::ScreenVisible())
//       uisvc::ShowBox(u"Quillob", u"Cannot open file.", uisvc::BoxIcon::Stop,
//                      uisvc::BoxOwner::ActiveWindow);
//   else
//       ...the core writes the box elsewhere...
#pragma once

#include <string_view>

#include "backend/Application.h"

namespace uisvc {

enum class BoxIcon { None, Stop };

// Whom the box belongs to, and so which windows wait while it is open.
enum class BoxOwner {
    ActiveWindow,  // owned by the active window (else the application's)
    None,          // no owner: a window of its own, nothing else disabled
    Task,          // no owner, every window of the thread disabled (task-modal)
};

// Shows a box with the caption, the text and one OK button, and returns
// when it is answered, or when QuitMessageLoop is called meanwhile.
// Messages (ticks, redraws) go on being handled meanwhile. With ActiveWindow
// and Task every window of the program refuses input; with ActiveWindow the
// window that was active and the control that had the focus get them back
// afterwards. A backend without UiCapabilities::OwnedBoxes gets Task only.
// A box never takes the keyboard from another program: shown while none
// of the program's windows is active, it comes up without activation and
// asks for the user's attention instead (X11: the urgency hint and
// _NET_WM_STATE_DEMANDS_ATTENTION; on Windows the system's foreground
// lock does the same, flashing the task bar button).
// The core calls it only while ScreenVisible(); without a screen (Qt's
// offscreen platform, a window station nobody sees) the box still waits
// the same way, and the conformance suite shows one there.
void ShowBox(std::u16string_view caption, std::u16string_view text, BoxIcon icon, BoxOwner owner);

}  // namespace uisvc
