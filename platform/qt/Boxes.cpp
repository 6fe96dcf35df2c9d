// The message box on Qt Widgets.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

#include "Backend.h"
#include "backend/Boxes.h"

namespace {

// While a box waits, the program's other windows take no input and cannot
// be closed: what an application-modal box does. Used for a box shown
// without activation, because on X11 Qt asks to activate every modal
// window it shows.
class OtherWindowsWait : public QObject {
public:
    explicit OtherWindowsWait(QWidget* box) : box_(box) { qApp->installEventFilter(this); }
    ~OtherWindowsWait() override { qApp->removeEventFilter(this); }
    OtherWindowsWait(const OtherWindowsWait&) = delete;
    OtherWindowsWait& operator=(const OtherWindowsWait&) = delete;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Close:
            case QEvent::TouchBegin:
                if (auto* w = qobject_cast<QWidget*>(target)) return w->window() != box_;
                if (auto* win = qobject_cast<QWindow*>(target)) return win != box_->windowHandle();
                return false;
            default: return false;
        }
    }

private:
    QWidget* box_;
};

}  // namespace

// Whoever types in another program keeps the keyboard: a box shown while
// none of the program's windows is active comes up without activation and
// asks for attention (the urgency hint) until the user turns to it.
void uisvc::ShowBox(std::u16string_view caption, std::u16string_view text, BoxIcon icon, BoxOwner) {
    QPointer<QWidget> active = QApplication::activeWindow();
    QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    qtbackend::ToQString(caption), qtbackend::ToQString(text), QMessageBox::Ok);
    if (active || !qtbackend::DisplayHasOutput()) {
        box.setWindowModality(Qt::ApplicationModal);  // the other windows wait
        box.exec();
    } else {
        OtherWindowsWait wait(&box);
        box.setWindowModality(Qt::NonModal);  // a message box starts modal
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        box.show();
        QApplication::alert(&box);
        QEventLoop loop;  // QuitMessageLoop ends it too
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (active) active->activateWindow();
    if (focus) focus->setFocus(Qt::OtherFocusReason);
}
