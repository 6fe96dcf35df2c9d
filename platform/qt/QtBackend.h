// Internals of the Qt backend, shared by its files and by tests that
// inject faults. app/ and lib/ never include this.
#pragma once

#include <QObject>

class QWidget;

namespace qtbackend {
// Starts a system timer on `obj`; 0 when none can be had. Tests replace it
// to make the timer fail to start.
extern int (*StartSystemTimer)(QObject* obj, int intervalMs);
}  // namespace qtbackend

namespace qtbackend {
// Whether boxes go to stderr instead of the screen. Tests replace it to
// read real boxes on the offscreen platform.
extern bool (*BoxesOnStderr)();
}  // namespace qtbackend
