// Message boxes. Declared here, defined by the UI backend; the ground rules
// are in backend/Application.h.
//
// Worked example, the core's error box:
//   if (uisvc::ScreenVisible())
//       uisvc::ShowBox(u"Quillob", u"Cannot open file.", uisvc::BoxIcon::Stop);
//   else
//       ...the core writes the box elsewhere...
#pragma once

#include <string_view>

#include "backend/Application.h"

namespace uisvc {

enum class BoxIcon { None, Stop };

// Shows a box with the caption, the text and one OK button, and returns
// when it is answered. Application-modal: every window of the program
// refuses input meanwhile, while messages (ticks, redraws) go on being
// handled. The window that was active and the control that had the focus
// get them back afterwards. Call only while ScreenVisible().
void ShowBox(std::u16string_view caption, std::u16string_view text, BoxIcon icon);

}  // namespace uisvc
