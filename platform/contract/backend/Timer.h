// The system timer. Declared here, defined by the UI backend; the ground
// rules are in backend/Application.h.
//
// A tick is a message like any other, handled after every message already
// waiting, painting included: a timer never starves the window of redraws.
// Expiries that come while a tick is still waiting make no second tick.
//
// Worked example:
//   uisvc::Timer* t = uisvc::NewTimer([] { ...once per expiry... });
//   if (!uisvc::StartTimer(t, 200)) ...the system has no timer to give...;
//   uisvc::StartTimer(t, 300);   // restarts: a tick due before is dropped
//   uisvc::StopTimer(t);         // no tick after this, none still waiting
//   uisvc::FreeTimer(t);
#pragma once

#include <functional>

namespace uisvc {

struct Timer;

// A stopped timer; `tick` runs from the message loop for each tick. It may
// raise (see ToolkitEvents::ErrorEscaped), stop or restart this timer.
Timer* NewTimer(std::function<void()> tick);
// Stops it first.
void FreeTimer(Timer* timer);

// (Re)starts the count with the full interval, in milliseconds (1 or more;
// an interval longer than the backend can time is cut to its longest).
// False, and the timer stopped, when the system has no timer to give.
bool StartTimer(Timer* timer, unsigned intervalMs);
// Stops the count and drops a tick still waiting. Stopping a stopped timer
// does nothing.
void StopTimer(Timer* timer);

}  // namespace uisvc
