// The timer on Qt. A raw expiry only marks a tick as due; the tick itself is
// posted at the lowest priority, so every message already waiting, painting
// included, is handled before it.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimerEvent>

#include <utility>
#include <vector>

#include "Backend.h"
#include "backend/Timer.h"

namespace qtbackend {
static int StartQtTimer(QObject* obj, int intervalMs) {
    return obj->startTimer(intervalMs, Qt::PreciseTimer);
}
int (*StartSystemTimer)(QObject*, int) = StartQtTimer;
}  // namespace qtbackend

static const QEvent::Type kTickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Carries the run it was posted for, so a tick due before a restart is dropped.
struct TickEvent : QEvent {
    explicit TickEvent(unsigned r) : QEvent(kTickEvent), run(r) {}
    unsigned run;
};

struct uisvc::Timer : QObject {
    explicit Timer(std::function<void()> t) : tick(std::move(t)) {}
    std::function<void()> tick;
    int id = 0;
    unsigned run = 0;
    bool tickPosted = false;

    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != id || tickPosted) return;  // due ticks coalesce
        tickPosted = true;
        QCoreApplication::postEvent(this, new TickEvent(run), Qt::LowEventPriority);
    }
    bool event(QEvent* e) override;
};

namespace {
std::vector<std::pair<QPointer<uisvc::Timer>, unsigned>> gHeldTicks;
}

bool qtbackend::KeepingAlive = false;

void qtbackend::ReleaseHeldTicks() {
    std::vector<std::pair<QPointer<uisvc::Timer>, unsigned>> held;
    held.swap(gHeldTicks);
    for (auto& [timer, run] : held)
        if (timer && timer->run == run)
            QCoreApplication::postEvent(timer.data(), new TickEvent(run), Qt::LowEventPriority);
}

bool uisvc::Timer::event(QEvent* e) {
    if (e->type() != kTickEvent) return QObject::event(e);
    if (static_cast<TickEvent*>(e)->run != run) return true;
    if (qtbackend::KeepingAlive) {  // ticks wait for the loop
        gHeldTicks.emplace_back(this, run);
        return true;
    }
    tickPosted = false;
    tick();  // may free this timer: nothing of it is touched after
    return true;
}

uisvc::Timer* uisvc::NewTimer(std::function<void()> tick) { return new Timer(std::move(tick)); }

void uisvc::FreeTimer(Timer* timer) {
    if (!timer) return;
    StopTimer(timer);
    delete timer;
}

bool uisvc::StartTimer(Timer* timer, unsigned intervalMs) {
    StopTimer(timer);
    int ms = intervalMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(intervalMs);
    timer->id = qtbackend::StartSystemTimer(timer, ms);
    return timer->id != 0;
}

void uisvc::StopTimer(Timer* timer) {
    if (timer->id) timer->killTimer(timer->id);
    timer->id = 0;
    timer->tickPosted = false;
    ++timer->run;
}
