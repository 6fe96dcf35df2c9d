// The standard controls on Qt widgets.
#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "Forms.h"

namespace {

// A null owner, or one that is not a form, gives null, and the control's widget is then created
// without a parent.
QWidget* Parent(TComponent* owner) {
    auto* form = dynamic_cast<TForm*>(owner);
    return form ? static_cast<QWidget*>(form->ClientHandle()) : nullptr;
}

// Handle() passes the widget through void*, so the cast back works only while QWidget sits at the
// start of the object, as it does in the four widget classes used here.
QWidget* W(const TControl* c) { return static_cast<QWidget*>(c->Handle()); }

// Bytes 128..255 as the Windows-1252 code page shows them.
QString FromCp1252(std::string_view bytes) {
    // Indexed by the byte minus 0x80. Slots such as 0x81 hold their own number, so each byte value
    // survives the trip through FromCp1252 and FromQt.
    static const char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // One QChar per byte; the loop fills every position, so the string need not be initialised
    // first.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* d = out.data();
    // The bytes must be read as unsigned: a negative char would miss the table range. Byte 0x85
    // takes k80[5], 0x2026, while 0xE9 lies outside the range and becomes U+00E9 directly.
    for (unsigned char c : bytes)
        *d++ = QChar(c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : char16_t(c));
    return out;
}

QString ToQt(std::string_view bytes) { return FromCp1252(bytes); }

// The inverse of FromCp1252; a character the code page lacks becomes "?".
AnsiString FromQt(const QString& s) {
    // Made by running the 32 bytes through FromCp1252, so a character's position here is its byte
    // minus 0x80 and both directions share one table.
    static const QString high = FromCp1252(
        "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
        "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F");
    AnsiString out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (QChar c : s) {
        char16_t u = c.unicode();
        // The table is searched first: U+2026 is found at 5 and becomes 0x85. U+0085 is not in it
        // and falls in the gap between 0x80 and 0xA0, so it becomes "?". A character stored as a
        // surrogate pair gives two of them.
        qsizetype i = high.indexOf(c);
        if (i >= 0)
            out += static_cast<char>(0x80 + i);
        else
            out += (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) ? static_cast<char>(u) : '?';
    }
    return out;
}

// The list box's rows are read straight from its line list.
class LinesModel : public QAbstractListModel {
public:
    explicit LinesModel(TStrings& lines, QObject* parent)
        : QAbstractListModel(parent), lines_(lines) {}
    int rowCount(const QModelIndex& parent) const override {
        if (parent.isValid()) return 0;
        // Clipped to the largest int, the type in which Qt counts rows.
        return static_cast<int>(std::min<std::size_t>(lines_.Count(), 0x7FFFFFFF));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Checked against the list as it is now, so a stale or negative row gives an empty value
        // instead of reading outside the lines.
        if (role == Qt::DisplayRole && index.row() >= 0 &&
            static_cast<std::size_t>(index.row()) < lines_.Count())
            return FromCp1252(lines_[static_cast<std::size_t>(index.row())]);
        if (role == Qt::SizeHintRole && itemHeight > 0) return QSize(0, itemHeight);
        return {};
    }
    // True must come before the lines change and false after; TListBox passes the flag on from its
    // list's OnChange.
    void Reset(bool before) { before ? beginResetModel() : endResetModel(); }
    int itemHeight = 0;

private:
    // A reference, not a copy: the list has to exist whenever the view asks for a row.
    TStrings& lines_;
};

}  // namespace

int TControl::Left() const { return W(this)->x(); }
int TControl::Top() const { return W(this)->y(); }
int TControl::Width() const { return W(this)->width(); }
int TControl::Height() const { return W(this)->height(); }
void TControl::SetBounds(int left, int top, int width, int height) {
    // Takes pixels relative to the parent widget; TForm::ReadLayout has already scaled the
    // layout's numbers.
    W(this)->setGeometry(left, top, width, height);
}

// --- TLabel --------------------------------------------------------------------
struct TLabel::Impl {
    // The widget is a member, yet also a Qt child of the form's client area. It must be destroyed
    // before that parent, which would otherwise call delete on memory that new never returned;
    // TForm's destructor frees its controls first for this reason.
    QLabel label;
    explicit Impl(QWidget* parent) : label(parent) { label.setFocusPolicy(Qt::NoFocus); }
};
TLabel::TLabel(TComponent* owner) : TControl(owner), FImpl(new Impl(Parent(owner))) {}
TLabel::~TLabel() = default;
void* TLabel::Handle() const { return &FImpl->label; }
AnsiString TLabel::Caption() const { return FromQt(FImpl->label.text()); }
void TLabel::SetCaption(const AnsiString& text) { FImpl->label.setText(ToQt(text)); }
void TLabel::SetAlignment(TAlignment a) {
    Qt::Alignment h = a == TAlignment::taCenter        ? Qt::AlignHCenter
                      : a == TAlignment::taRightJustify ? Qt::AlignRight
                                                        : Qt::AlignLeft;
    FImpl->label.setAlignment(h | Qt::AlignTop);
}

// --- TEdit ---------------------------------------------------------------------
struct TEdit::Impl {
    QLineEdit edit;
    explicit Impl(QWidget* parent) : edit(parent) {}
};
TEdit::TEdit(TComponent* owner) : TControl(owner), FImpl(new Impl(Parent(owner))) {}
TEdit::~TEdit() = default;
void* TEdit::Handle() const { return &FImpl->edit; }
AnsiString TEdit::Text() const { return FromQt(FImpl->edit.text()); }
void TEdit::SetText(const AnsiString& text) {
    QString q = ToQt(text);
    // Setting equal text again would still move the cursor, drop the selection and clear the undo
    // history, besides costing a repaint.
    if (q == FImpl->edit.text()) return;
    FImpl->edit.setText(q);
    FImpl->edit.repaint();  // the job holds the thread; show the path now
}

// --- TButton -------------------------------------------------------------------
struct TButton::Impl {
    QPushButton button;
    explicit Impl(QWidget* parent) : button(parent) {
        button.setAutoDefault(false);
        button.setDefault(false);
    }
};
TButton::TButton(TComponent* owner) : TControl(owner), FImpl(new Impl(Parent(owner))) {
    // OnClick is looked up at each click, so it can be assigned later or left empty. The
    // connection ends with the button, which lives inside FImpl, so the captured pointer is not
    // used after that.
    QObject::connect(&FImpl->button, &QPushButton::clicked, [this] {
        if (OnClick) OnClick(this);
    });
}
TButton::~TButton() = default;
void* TButton::Handle() const { return &FImpl->button; }
AnsiString TButton::Caption() const { return FromQt(FImpl->button.text()); }
void TButton::SetCaption(const AnsiString& text) { FImpl->button.setText(ToQt(text)); }

// --- TListBox ------------------------------------------------------------------
struct TListBox::Impl {
    QListView view;
    // Declared after the view, its Qt parent, and so destroyed before it: the model takes itself
    // off the view's child list, and the view never tries to delete a member.
    LinesModel model;
    Impl(QWidget* parent, TStrings& lines) : view(parent), model(lines, &view) {
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setSelectionMode(QAbstractItemView::SingleSelection);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
};
TListBox::TListBox(TComponent* owner) : TControl(owner), FImpl(new Impl(Parent(owner), FItems)) {
    // Runs with true before a change and false after it, which gives Reset its pair. The lambda
    // holds a bare pointer to Impl and is valid only until the destructor clears it.
    FItems.OnChange = [impl = FImpl.get()](bool before) {
        impl->model.Reset(before);
        if (!before) impl->view.viewport()->repaint();  // one redraw when all lines are in
    };
}
// The hook is cleared before any member goes, so a change to the lines during destruction cannot
// reach an Impl that is already freed.
TListBox::~TListBox() { FItems.OnChange = nullptr; }
void* TListBox::Handle() const { return &FImpl->view; }
// Sends no signal to the view; the height counts from the next time rows are measured, such as
// after a reset.
void TListBox::SetItemHeight(int h) { FImpl->model.itemHeight = h; }
