// The standard controls on Qt widgets.
#include <QAbstractListModel>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <climits>
#include <memory>

#include "Backend.h"
#include "backend/Controls.h"

using qtbackend::FromQString;
using qtbackend::ToQString;

namespace {

// The list box's rows, asked of the row source on demand.
class RowsModel : public QAbstractListModel {
public:
    // Keeps the source's callbacks and context, not the rows: counts and texts are fetched through
    // them again on each request, so they have to stay usable for as long as the view may ask.
    RowsModel(uisvc::RowSource rows, QObject* parent)
        : QAbstractListModel(parent), rows_(std::move(rows)) {}
    int rowCount(const QModelIndex& parent) const override {
        // The list is flat: a valid parent is itself a row, and rows have no children.
        if (parent.isValid()) return 0;
        // Qt counts rows in int, so a larger count is clipped to INT_MAX instead of turning
        // negative.
        return static_cast<int>(std::min<std::size_t>(Count(), INT_MAX));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the source's present count, so an index kept from before the
        // rows shrank yields an empty value: with 3 rows left, row 3 fails 3 < 3. An invalid index
        // has row -1 and is refused before the cast to unsigned.
        if (role == Qt::DisplayRole && index.row() >= 0 &&
            static_cast<std::size_t>(index.row()) < Count())
            return ToQString(rows_.Text(rows_.Context, static_cast<std::size_t>(index.row())));
        // With itemHeight at 0 the answer is empty, and the view's delegate works the height out
        // from the font.
        if (role == Qt::SizeHintRole && itemHeight > 0) return QSize(0, itemHeight);
        return {};
    }
    // The two calls come in pairs, true before the rows change and false after; the view then
    // drops its selection and reads the count afresh.
    void Reset(bool before) { before ? beginResetModel() : endResetModel(); }
    int itemHeight = 0;

private:
    // The source's Count must not throw: an exception leaving a noexcept function ends the
    // program.
    std::size_t Count() const noexcept { return rows_.Count(rows_.Context); }
    uisvc::RowSource rows_;
};

}  // namespace

// One widget; a list box also has its model (a child of the view).
struct uisvc::Control {
    // The widget is also a Qt child of the client area. Deleting it here takes it off the parent's
    // list, but a parent destroyed first would delete it and leave this pointer dangling, so
    // controls must be freed before their window.
    std::unique_ptr<QWidget> widget;
    // Borrowed from the view, which deletes it; null for the other kinds, and the list functions
    // below test for that.
    RowsModel* model = nullptr;
};

uisvc::Control* uisvc::NewLabel(Window* parent) {
    auto* label = new QLabel(qtbackend::ClientArea(parent));
    label->setFocusPolicy(Qt::NoFocus);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return new Control{std::unique_ptr<QWidget>(label)};
}

uisvc::Control* uisvc::NewEdit(Window* parent) {
    return new Control{std::make_unique<QLineEdit>(qtbackend::ClientArea(parent))};
}

uisvc::Control* uisvc::NewButton(Window* parent, std::function<void()> clicked) {
    auto* button = new QPushButton(qtbackend::ClientArea(parent));
    // In a QDialog a push button is auto-default unless told otherwise, and Enter pressed in
    // another field could then click it.
    button->setAutoDefault(false);
    button->setDefault(false);
    // The lambda owns the callback and goes when the button does. An empty function is skipped,
    // because calling one throws.
    QObject::connect(button, &QPushButton::clicked, button, [clicked = std::move(clicked)] {
        if (clicked) clicked();
    });
    return new Control{std::unique_ptr<QWidget>(button)};
}

uisvc::Control* uisvc::NewListBox(Window* parent, RowSource rows) {
    auto* view = new QListView(qtbackend::ClientArea(parent));
    // setModel takes no ownership; having the view as parent is what frees the model.
    auto* model = new RowsModel(std::move(rows), view);
    view->setModel(model);
    // Lets the view measure one row and use that size for the rest, so a long list is not queried
    // row by row for its layout. It holds because itemHeight is one value for the whole list.
    view->setUniformItemSizes(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return new Control{std::unique_ptr<QWidget>(view), model};
}

void uisvc::FreeControl(Control* control) { delete control; }

void uisvc::SetControlBounds(Control* control, const Bounds& b) {
    control->widget->setGeometry(b.Left, b.Top, b.Width, b.Height);
}

uisvc::Bounds uisvc::ControlBounds(const Control* control) {
    const QRect r = control->widget->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void uisvc::SetControlFont(Control* control, const FontStyle& font) {
    control->widget->setFont(qtbackend::ToQFont(font));
}

// The kind is found at run time; a list box matches none of the three, so its text is ignored here
// and read as empty by ControlText.
void uisvc::SetControlText(Control* control, std::u16string_view text) {
    QWidget* w = control->widget.get();
    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(ToQString(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(ToQString(text));
    else if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(ToQString(text));
}

std::u16string uisvc::ControlText(const Control* control) {
    const QWidget* w = control->widget.get();
    if (auto* label = qobject_cast<const QLabel*>(w)) return FromQString(label->text());
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return FromQString(edit->text());
    if (auto* button = qobject_cast<const QPushButton*>(w)) return FromQString(button->text());
    return {};
}

// Paints before returning, so the change shows even if the caller keeps the event loop waiting.
void uisvc::RepaintControl(Control* control) { control->widget->repaint(); }

void uisvc::SetLabelAlignment(Control* control, TextAlign align) {
    Qt::Alignment h = align == TextAlign::Center ? Qt::AlignHCenter
                      : align == TextAlign::Right ? Qt::AlignRight
                                                  : Qt::AlignLeft;
    if (auto* label = qobject_cast<QLabel*>(control->widget.get()))
        label->setAlignment(h | Qt::AlignTop);
}

void uisvc::SetTabChain(std::span<Control* const> order) {
    // Each call puts the second widget right after the first, so A, B, C needs A-B and then B-C.
    // Starting at 1 makes an empty or single-entry span do nothing.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->widget.get(), order[i]->widget.get());
}

// The buddy is what Qt's accessibility reads: the target's name when it
// has none of its own, and the label relation both ways.
void uisvc::SetLabelFor(Control* label, Control* target) {
    if (auto* l = qobject_cast<QLabel*>(label->widget.get())) l->setBuddy(target->widget.get());
}

void uisvc::SetAccessibleName(Control* control, std::u16string_view name) {
    control->widget->setAccessibleName(ToQString(name));
}

void uisvc::FocusControl(Control* control) {
    // With this reason a line edit does not select its whole text, as it would on a Tab.
    control->widget->setFocus(Qt::ActiveWindowFocusReason);
}

// The key goes where a pressed one would go, to the window's focus (the
// window itself when nothing has it), and Qt's own handling moves it on.
void uisvc::PressTab(Window* window, bool back) {
    QWidget* top = qtbackend::ClientArea(window)->window();
    QWidget* to = top->focusWidget() ? top->focusWidget() : top;
    // Qt reports Shift+Tab as Key_Backtab with Shift held, so the made-up key has the same form.
    QKeyEvent key(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    // Delivered synchronously, so the event can live on the stack and has been handled when
    // PressTab returns.
    QCoreApplication::sendEvent(to, &key);
}

bool uisvc::HasFocus(const Control* control) {
    // Asks the window which widget it remembers, so the answer can be true while another window is
    // active.
    return control->widget->window()->focusWidget() == control->widget.get();
}

void uisvc::SetListRowHeight(Control* control, int height) {
    if (control->model) control->model->itemHeight = height;
}

void uisvc::ListRowsChanging(Control* control) {
    if (control->model) control->model->Reset(true);
}

void uisvc::ListRowsChanged(Control* control) {
    if (!control->model) return;
    control->model->Reset(false);
    // The cast holds because NewListBox alone sets a model. Rows are drawn on the viewport, a
    // child of the view, so that is what gets repainted.
    static_cast<QListView*>(control->widget.get())->viewport()->repaint();
}

void* uisvc::NativeControl(const Control* control) { return control->widget.get(); }
