// Internals of the Qt backend, shared by its files and by tests that
// inject faults. app/, lib/ and the core never include this.
#pragma once

#include <QObject>
#include <QString>

#include <string>
#include <string_view>

class QFont;
class QWidget;

namespace uisvc {
struct Window;
struct FontStyle;
}

namespace qtbackend {

// Starts a system timer on `obj`; 0 when none can be had. Tests replace it
// to make the timer fail to start, or to expire it by hand.
extern int (*StartSystemTimer)(QObject* obj, int intervalMs);

// Whether the platform has output (not offscreen or minimal).
bool DisplayHasOutput();

// Whether anyone can see the screen (answers uisvc::ScreenVisible). Tests
// replace it to read real boxes on the offscreen platform.
extern bool (*ScreenVisibleProbe)();

// Whether the window system tells a window's first frame (answers
// UiCapabilities::FirstFrameSignalled): a screen with output. Tests
// replace it to have the offscreen platform tell it.
extern bool (*FrameSignalledProbe)();
// Tests: while true, a window's first frame is noted but not told to the
// core; TellFirstFrame tells it (once, as the backend would have).
extern bool HoldFirstFrames;
void TellFirstFrame(uisvc::Window* window);

// The widget that carries a window's controls.
QWidget* ClientArea(uisvc::Window* window);

QFont ToQFont(const uisvc::FontStyle& style);

// True inside uisvc::KeepAlive: a tick that comes then is held back, and
// ReleaseHeldTicks posts the held ones again once it is over.
extern bool KeepingAlive;
void ReleaseHeldTicks();

inline QString ToQString(std::u16string_view s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
inline std::u16string FromQString(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

}  // namespace qtbackend
