/*
 * Builds a dialog that collects an orientation and a page layout into one options value. The
 * orientation control writes its half through a signal, and a click on a layout row goes through
 * select(), which writes the other half and updates the check marks of the rows. Cancelling
 * finishes without a value, continuing finishes with the options as they stand then, and the
 * coroutine at the end hands that answer to the caller.
 */
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"

#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/scroll_column.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int rowIconSize = 24;
constexpr int rowCheckSize = 20;

// The colour goes into the label's style sheet at creation, so it is the theme's colour of that
// moment.
QLabel* textLabel(QWidget* parent, TextRole role, const QColor& color, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setFont(AppTheme::font(role));
    label->setWordWrap(wrap);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    return label;
}

} // namespace

// One layout to choose: icon, title and hint, shown selected with a check mark at its end.
class PdfPrintLayoutDialog::LayoutRow final : public QAbstractButton {
public:
    // The key names the row and, with a suffix, its title and hint labels. The title and hint
    // arrive as text keys and are bound rather than set once.
    LayoutRow(const QString& key, const QString& icon, const QString& titleKey, const QString& hintKey, QWidget* parent)
        : QAbstractButton(parent), iconName_(icon), icon_(new QLabel(this)), check_(new QLabel(this))
    {
        const ColorScheme& colors = AppTheme::current().colors();
        setObjectName(key);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 10, 16, 10);
        layout->setSpacing(16);
        icon_->setFixedSize(rowIconSize, rowIconSize);
        layout->addWidget(icon_, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = textLabel(this, TextRole::bodyLarge, colors.onSurface, true);
        title->setObjectName(key + QStringLiteral("-title"));
        bindText(title, titleKey);
        auto* hint = textLabel(this, TextRole::bodyMedium, colors.onSurfaceVariant, true);
        hint->setObjectName(key + QStringLiteral("-hint"));
        bindText(hint, hintKey);
        texts->addWidget(title);
        texts->addWidget(hint);
        layout->addLayout(texts, 1);
        check_->setFixedSize(rowCheckSize, rowCheckSize);
        layout->addWidget(check_, 0, Qt::AlignVCenter);
        // The words are in child labels and the button's own text stays empty, so the accessible
        // name is taken from the title for screen readers to announce.
        TextBinding::bind(this, [this, title] { setAccessibleName(title->text()); });
        // The signal comes only when the checked state changes, so the direct call below draws the
        // icon for the initial, unchecked state.
        connect(this, &QAbstractButton::toggled, this, [this] { refresh(); });
        refresh();
    }

    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Title and hint wrap, so a narrower row needs more height; the row's layout works it out.
    [[nodiscard]] int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = isChecked() ? colors.secondaryContainer : QColor(Qt::transparent);
        // An alpha of zero tells an unchecked row here: it gets a faint wash of the text colour,
        // as darkening a transparent fill would show nothing. A checked row has its own colour
        // darkened slightly.
        if (isDown() || underMouse()) {
            fill = fill.alpha() == 0 ? withOpacity(colors.onSurface, 0.08) : fill.darker(104);
        }
        painter.setPen(keyboardFocus_ ? QPen(colors.primary, 2) : Qt::NoPen);
        painter.setBrush(fill);
        // The inset of 1 leaves room for the outer half of the 2-pixel focus ring, which would
        // otherwise be cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius::medium, radius::medium);
    }

    // The focus ring marks keyboard focus only; a click shows the selection instead.
    void focusInEvent(QFocusEvent* event) override
    {
        const Qt::FocusReason reason = event->reason();
        // Focus given by a mouse click or by a plain setFocus() call has another reason and draws
        // no ring.
        keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        keyboardFocus_ = false;
        QAbstractButton::focusOutEvent(event);
    }

private:
    void refresh()
    {
        const ColorScheme& colors = AppTheme::current().colors();
        const QColor tint = isChecked() ? colors.onSecondaryContainer : colors.onSurfaceVariant;
        icon_->setPixmap(AppIcons::pixmap(iconName_, QSize(rowIconSize, rowIconSize), tint, devicePixelRatioF()));
        // Without the check mark the label keeps its fixed size, so the texts do not shift or wrap
        // anew when the selection moves.
        check_->setPixmap(isChecked() ? AppIcons::pixmap(QStringLiteral("check"), QSize(rowCheckSize, rowCheckSize), tint, devicePixelRatioF())
                                      : QPixmap());
        update();
    }

    QString iconName_;
    QLabel* icon_;
    QLabel* check_;
    bool keyboardFocus_ = false;
};

// The segments start with empty texts because the bindings below fill them in. Segment 0,
// portrait, is selected at the start, which agrees with the default of options_.landscape; the
// control emits nothing for its initial selection, so the two must match from the outset.
PdfPrintLayoutDialog::PdfPrintLayoutDialog(int pageCount, QWidget* parent)
    : AppDialog(parent), orientation_(new SegmentedControl({{QStringLiteral("print-orientation-portrait"), QString()},
                                                            {QStringLiteral("print-orientation-landscape"), QString()}},
                                                           0)),
      column_(new QWidget())
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("print-layout-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.printLayoutTitle"));

    auto* layout = new QVBoxLayout(column_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* prompt = textLabel(column_, TextRole::bodyMedium, colors.onSurfaceVariant, true);
    prompt->setObjectName(QStringLiteral("print-layout-prompt"));
    bindText(prompt, QStringLiteral("reader.printLayoutPrompt"));
    layout->addWidget(prompt);
    layout->addSpacing(12);
    auto* orientationLabel = textLabel(column_, TextRole::labelLarge, colors.onSurface, false);
    orientationLabel->setObjectName(QStringLiteral("print-orientation-label"));
    bindText(orientationLabel, QStringLiteral("reader.printOrientation"));
    layout->addWidget(orientationLabel);
    layout->addSpacing(8);
    orientation_->setParent(column_);
    orientation_->setObjectName(QStringLiteral("print-orientation"));
    bindText(orientation_->button(0), QStringLiteral("reader.printVertical"));
    bindText(orientation_->button(1), QStringLiteral("reader.printHorizontal"));
    // Index 1 is the landscape segment, so this test depends on the order of the segments given in
    // the initialiser list.
    connect(orientation_, &SegmentedControl::selectionChanged, this, [this](int index) { options_.landscape = index == 1; });
    layout->addWidget(orientation_);
    layout->addSpacing(12);

    addRow(PdfPrintLayout::original, QStringLiteral("print-layout-original"), QStringLiteral("description"),
           QStringLiteral("reader.printLayoutOriginal"), QStringLiteral("reader.printLayoutOriginalHint"));
    // The card layout puts two faces on one sheet, so it is offered for exactly two pages; 0, 1 or
    // 3 pages leave only the original layout.
    if (pageCount == 2) {
        layout->addSpacing(4);
        addRow(PdfPrintLayout::idCardA4, QStringLiteral("print-layout-id-card"), QStringLiteral("id_card"),
               QStringLiteral("reader.printLayoutIdCard"), QStringLiteral("reader.printLayoutIdCardHint"));
    }
    // Comes after the rows are added, since select() checks only rows already in rows_; one added
    // later would stay unchecked.
    select(PdfPrintLayout::original);
    auto* scroller = new ScrollColumn(column_, contentWidth);
    scroller->setObjectName(QStringLiteral("print-layout-content"));
    setContent(scroller);

    auto* cancel = addAction(AppButton::Variant::text, QString(), [this] { finish(); });
    cancel->setObjectName(QStringLiteral("print-layout-cancel"));
    bindText(cancel, QStringLiteral("reader.cancel"));
    // The options are read when the button is pressed, so they include choices made after this
    // line ran.
    auto* proceed = addAction(AppButton::Variant::filled, QString(), [this] { finish(options_); });
    proceed->setObjectName(QStringLiteral("print-layout-continue"));
    bindText(proceed, QStringLiteral("reader.printContinue"));
}

void PdfPrintLayoutDialog::addRow(PdfPrintLayout layout, const QString& key, const QString& icon, const QString& title,
                                  const QString& hint)
{
    auto* row = new LayoutRow(key, icon, title, hint, column_);
    // Listens to clicked rather than toggled, because setChecked() in select() emits toggled but
    // not clicked and so cannot call back into select(). A click on the row already chosen first
    // unchecks it, and select() then checks it again, so one row stays selected.
    connect(row, &QAbstractButton::clicked, this, [this, layout] { select(layout); });
    column_->layout()->addWidget(row);
    // The pointers in rows_ do not own the rows; column_ is their parent and deletes them.
    rows_.emplace_back(layout, row);
}

void PdfPrintLayoutDialog::select(PdfPrintLayout layout)
{
    options_.layout = layout;
    // The rows share no button group, so this loop is what keeps the choice exclusive: choosing
    // idCardA4 checks its row and unchecks the one for original.
    for (const auto& [rowLayout, row] : rows_) {
        row->setChecked(rowLayout == layout);
    }
}

QCoro::Task<std::optional<PdfPrintOptions>> choosePdfPrintLayout(QWidget* context, int pageCount)
{
    co_return co_await showDialog<PdfPrintOptions>(context, new PdfPrintLayoutDialog(pageCount));
}

} // namespace app
