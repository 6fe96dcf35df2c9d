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

// Whether anyone can see the screen (answers uisvc::ScreenVisible). Tests
// replace it to read real boxes on the offscreen platform.
extern bool (*ScreenVisibleProbe)();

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
