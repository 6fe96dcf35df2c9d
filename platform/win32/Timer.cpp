// The timer on SetTimer. The system already makes WM_TIMER the message of
// lowest priority and folds expiries into one waiting tick. Every start
// takes a new id, so a tick that was due before a restart or a stop finds
// no timer and is dropped.
#include <windows.h>

#include <map>

#include "Backend.h"
#include "backend/Timer.h"

namespace {
UINT_PTR SetSystemTimer(HWND owner, UINT_PTR id, UINT intervalMs) {
    return SetTimer(owner, id, intervalMs, nullptr);
}
}  // namespace

namespace winbackend {
UINT_PTR (*StartSystemTimer)(HWND, UINT_PTR, UINT) = SetSystemTimer;
}

struct uisvc::Timer {
    std::function<void()> tick;
    UINT_PTR id = 0;  // 0: stopped
};

namespace {
std::map<UINT_PTR, uisvc::Timer*> gRunning;
UINT_PTR gLastId = 0;
}  // namespace

void winbackend::TimerExpired(UINT_PTR id) {
    auto it = gRunning.find(id);
    if (it == gRunning.end()) return;
    uisvc::Timer* timer = it->second;
    Guarded([timer] { timer->tick(); });  // may free this timer: nothing of it is touched after
}

uisvc::Timer* uisvc::NewTimer(std::function<void()> tick) { return new Timer{std::move(tick)}; }

void uisvc::FreeTimer(Timer* timer) {
    if (!timer) return;
    StopTimer(timer);
    delete timer;
}

bool uisvc::StartTimer(Timer* timer, unsigned intervalMs) {
    StopTimer(timer);
    const UINT ms = intervalMs > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : intervalMs;
    const UINT_PTR id = ++gLastId;
    if (!winbackend::StartSystemTimer(winbackend::ApplicationWindow(), id, ms)) return false;
    timer->id = id;
    gRunning[id] = timer;
    return true;
}

void uisvc::StopTimer(Timer* timer) {
    if (!timer->id) return;
    KillTimer(winbackend::ApplicationWindow(), timer->id);
    gRunning.erase(timer->id);
    timer->id = 0;
}
