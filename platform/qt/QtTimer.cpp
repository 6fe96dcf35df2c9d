// The timer on Qt. A raw expiry only marks a tick as due; the tick itself is
// posted at the lowest priority, so every message already waiting, painting
// included, is handled before it.
#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

#include "Controls.h"
#include "QtBackend.h"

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

struct TTimer::Impl : QObject {
    explicit Impl(TTimer& t) : timer(t) {}
    TTimer& timer;
    int id = 0;
    unsigned run = 0;
    bool tickPosted = false;

    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != id || tickPosted) return;  // due ticks coalesce
        tickPosted = true;
        QCoreApplication::postEvent(this, new TickEvent(run), Qt::LowEventPriority);
    }
    bool event(QEvent* e) override {
        if (e->type() != kTickEvent) return QObject::event(e);
        if (static_cast<TickEvent*>(e)->run != run) return true;
        tickPosted = false;
        timer.Tick();
        return true;
    }
};

std::unique_ptr<TTimer::Impl, TTimer::ImplDeleter> SysTimerCreate(TTimer& timer) {
    return std::unique_ptr<TTimer::Impl, TTimer::ImplDeleter>(new TTimer::Impl(timer));
}

void TTimer::ImplDeleter::operator()(Impl* impl) const { delete impl; }

bool SysTimerStart(TTimer::Impl& impl, unsigned interval) {
    int ms = interval > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(interval);
    impl.id = qtbackend::StartSystemTimer(&impl, ms);
    return impl.id != 0;
}

void SysTimerStop(TTimer::Impl& impl) {
    if (impl.id) impl.killTimer(impl.id);
    impl.id = 0;
    impl.tickPosted = false;
    ++impl.run;
}
