/*
 * Shows a draft sticky note as a draggable marker and a comment card over a page. The draft holds
 * the position in PDF points, and screen positions are derived from it: refresh() converts the
 * point to view pixels, inline_note_layout::place() lays out marker and card, and fitActions()
 * shrinks the buttons when the card is narrow. A drag runs through pressMarker(), dragMarker() and
 * releaseMarker() and writes the converted point back to the draft. apply() hands point and text
 * to the host's callback and keeps the editor busy until that task ends.
 */
#include "palvex_pdf/ui/reader/pdf_inline_note_placement.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace app {

namespace {

constexpr QRgb kNoteMarkerColor = 0xFFFFD45C;
constexpr QRgb kNoteSymbolColor = 0xFF5C4600;
constexpr double kCardWidest = 290;
constexpr double kCardTallest = 235;

// Makes a new effect on each call, because a graphics effect can serve only one widget;
// setGraphicsEffect() then takes ownership of it.
QGraphicsDropShadowEffect* noteShadow(QWidget* owner, qreal blur, qreal offset)
{
    auto* shadow = new QGraphicsDropShadowEffect(owner);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset);
    shadow->setColor(QColor(0, 0, 0, 70));
    return shadow;
}

// The card's surface; it takes the presses on its padding, so they never select text on the page.
class NoteCard final : public QWidget {
public:
    explicit NoteCard(QWidget* parent) : QWidget(parent) { setGraphicsEffect(noteShadow(this, 12, 3)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& colors = AppTheme::current().colors();
        painter.setPen(QPen(colors.outlineVariant, 1));
        painter.setBrush(colors.surface);
        // The half-pixel inset puts the 1 wide border on pixel centres, so it stays sharp and
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius::medium, radius::medium);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

// The yellow square the user drags the note by.
class NoteMarker final : public QWidget {
public:
    // The placement is also the Qt parent that deletes the marker, so the raw pointer stays valid
    // for the marker's life.
    explicit NoteMarker(PdfInlineNotePlacement* placement) : QWidget(placement), placement_(placement)
    {
        setGraphicsEffect(noteShadow(this, 6, 2));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kNoteMarkerColor));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        const QSize symbol(23, 23);
        painter.drawPixmap(QPointF((width() - symbol.width()) / 2.0, (height() - symbol.height()) / 2.0),
                           AppIcons::pixmap(QStringLiteral("sticky_note"), symbol, QColor::fromRgba(kNoteSymbolColor), devicePixelRatioF()));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            placement_->pressMarker(event->globalPosition());
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if ((event->buttons() & Qt::LeftButton) != 0) {
            const QPointF now = event->globalPosition();
            // The step matters only when dragMarker() has no stored start of the drag. The first
            // move has no last_ and gives a zero step, so nothing jumps.
            placement_->dragMarker(now, now - last_.value_or(now));
            last_ = now;
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing any button ends the measured drag; if the left one is still held, later moves
        // go on step by step.
        last_.reset();
        placement_->releaseMarker();
        event->accept();
    }

private:
    PdfInlineNotePlacement* placement_;
    std::optional<QPointF> last_;
};

namespace inline_note_layout {

Layout place(QPointF point, QSizeF view)
{
    const double v = view.width();
    const double vh = view.height();
    Layout layout;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. On a view narrower than the marker it simply stands at 0.
    const double markerLeft = std::clamp(point.x() - markerSize / 2, 0.0, std::max(v - markerSize, 0.0));
    const double markerTop = std::clamp(point.y() - markerSize / 2, 0.0, std::max(vh - markerSize, 0.0));
    layout.marker = QRectF(markerLeft, markerTop, markerSize, markerSize);

    // The card leaves 8 on both sides but is never narrower than 100: a view 200 wide gives 184,
    // one 80 wide gives 100, and the card then runs past the page into the widget's margin.
    const double width = std::min(std::max(v - 16, 100.0), kCardWidest);
    const double height = std::min(std::max(vh - 16, 120.0), kCardTallest);
    // 42 is the marker's 34 plus the 8 kept at the edge, so the right side is chosen only when the
    // clamp below would not move the card. In a view 600 wide with a 290 card, x = 200 gives 532
    // and the card starts at 234; x = 400 gives 732, so it goes left and starts at 94.
    const double beside = point.x() + width + 42 <= v ? point.x() + markerSize : point.x() - width - 16;
    const double left = std::clamp(beside, 8.0, std::max(v - width - 8, 8.0));
    // In a view 400 high the card is 235 high and its top stays between 8 and 157.
    const double top = std::clamp(point.y() - 20, 8.0, std::max(vh - height - 8, 8.0));
    layout.card = QRectF(left, top, width, height);
    return layout;
}

} // namespace inline_note_layout

// Builds the children first and calls refresh() last, since that needs all of them and the
// buttons' natural sizes. A negative reach counts as 0, so pageArea() cannot grow beyond the
// widget.
PdfInlineNotePlacement::PdfInlineNotePlacement(std::shared_ptr<PdfInlineNoteDraft> draft, const PdfViewerPage& page, int reach,
                                               Texts texts, Apply onApply, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), page_(page), reach_(std::max(reach, 0)), texts_(std::move(texts)), onApply_(std::move(onApply)),
      onCancel_(std::move(onCancel))
{
    setObjectName(QStringLiteral("pdf-inline-note-placement"));
    const ColorScheme& colors = AppTheme::current().colors();

    marker_ = new NoteMarker(this);
    marker_->setObjectName(QStringLiteral("pdf-inline-note-marker"));
    marker_->setFixedSize(static_cast<int>(inline_note_layout::markerSize), static_cast<int>(inline_note_layout::markerSize));
    marker_->setCursor(Qt::SizeAllCursor);
    marker_->setToolTip(texts_.dragHint);
    marker_->setAccessibleName(texts_.dragHint);

    card_ = new NoteCard(this);
    card_->setObjectName(QStringLiteral("pdf-inline-note-card"));
    auto* column = new QVBoxLayout(card_);
    // Tight enough that a line of the field still shows in the lowest card (120).
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    auto* title = new QLabel(texts_.title, card_);
    title->setObjectName(QStringLiteral("pdf-inline-note-title"));
    title->setFont(AppTheme::font(TextRole::titleSmall));
    column->addWidget(title);

    field_ = new CountedTextField(inline_note_layout::commentLimit, CountedTextField::Lines::multiple, card_);
    field_->setObjectName(QStringLiteral("pdf-inline-note-field"));
    field_->setPlaceholderText(texts_.hintText);
    // Set before textChanged is connected, so restoring the comment does not write back to the
    // draft.
    field_->setText(draft_->comment);
    field_->editor()->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 4px; padding: 1px; }")
                                        .arg(cssColor(colors.outline)));
    if (auto* editor = qobject_cast<QPlainTextEdit*>(field_->editor())) {
        editor->document()->setDocumentMargin(2);
    }
    // The draft keeps the comment, so a placement built again shows what was typed.
    connect(field_, &CountedTextField::textChanged, this, [this](const QString& text) {
        // The widget can still be alive after the draft was disposed; text must not get back into
        // it then.
        if (!draft_->isDisposed()) {
            draft_->comment = text;
        }
    });
    column->addWidget(field_, 1);

    error_ = new ElidedLabel(QString(), card_);
    error_->setObjectName(QStringLiteral("pdf-inline-note-error"));
    QFont errorFont = AppTheme::font(TextRole::bodySmall);
    errorFont.setPixelSize(12);
    error_->setFont(errorFont);
    error_->setColor(colors.error);
    error_->hide();
    column->addWidget(error_);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(actionsSpacing);
    row->addStretch(1);
    auto* cancel = new AppButton(AppButton::Variant::text, texts_.cancelLabel, card_);
    cancel->setObjectName(QStringLiteral("pdf-inline-note-cancel"));
    auto* apply = new AppButton(AppButton::Variant::filled, texts_.applyLabel, card_);
    apply->setObjectName(QStringLiteral("pdf-inline-note-apply"));
    // The ring takes the label's place without the button changing its size.
    apply->setMinimumWidth(apply->sizeHint().width());
    spinner_ = new CircularSpinner(14, 2.0, apply);
    spinner_->setObjectName(QStringLiteral("pdf-inline-note-apply-progress"));
    spinner_->setColor(colors.onPrimary);
    spinner_->hide();
    row->addWidget(cancel);
    row->addWidget(apply);
    cancel_ = cancel;
    apply_ = apply;
    actionsRow_ = row;
    // Measured once at full size and with the label in place. fitActions() scales from these sizes
    // and not from the current ones, so repeated resizes do not add up.
    cancelNatural_ = cancel->sizeHint();
    applyNatural_ = QSize(apply->minimumWidth(), apply->sizeHint().height());
    column->addLayout(row);

    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (!applying_ && onCancel_) {
            // Called through a copy, because the host may delete this widget, and onCancel_ with
            // it, from inside the callback.
            const auto cancelling = onCancel_;
            cancelling();
        }
    });
    // The local button named apply hides the method, hence this->. The task is dropped and the
    // coroutine goes on by itself.
    connect(apply, &QAbstractButton::clicked, this, [this] { (void)this->apply(); });

    refresh();
    const QPointer<PdfInlineNotePlacement> self(this);
    // By the next frame the widget may have been deleted or hidden, so both are checked before it
    // takes the focus.
    afterNextFrame(this, [self] {
        if (self && self->isVisible()) {
            self->field_->editor()->setFocus(Qt::OtherFocusReason);
        }
    });
}

PdfInlineNotePlacement::~PdfInlineNotePlacement() = default;

QAbstractButton* PdfInlineNotePlacement::applyButton() const { return apply_; }
QAbstractButton* PdfInlineNotePlacement::cancelButton() const { return cancel_; }
QWidget* PdfInlineNotePlacement::applySpinner() const { return spinner_; }

// With a reach of 144 a widget 888 wide holds a page 600 wide starting at 144. A widget smaller
// than twice the reach gives a negative size, so callers test for width and height above 0 before
// they use it.
QRectF PdfInlineNotePlacement::pageArea() const
{
    return QRectF(rect()).adjusted(reach_, reach_, -reach_, -reach_);
}

QPointF PdfInlineNotePlacement::notePosition() const
{
    return page_.pdfToView(QPointF(draft_->x, draft_->y), pageArea().size());
}

// The start is kept in PDF points and converted again on each move, so it stays right if the
// page's shown size changes during the drag.
void PdfInlineNotePlacement::pressMarker(QPointF globalPosition)
{
    dragStartGlobal_ = globalPosition;
    dragStartPoint_ = QPointF(draft_->x, draft_->y);
}

void PdfInlineNotePlacement::dragMarker(QPointF globalPosition, QPointF stepDelta)
{
    const QSizeF view = pageArea().size();
    // While applying the point is already on its way to the host, so the marker must stay where it
    // is.
    if (applying_ || view.width() <= 0 || view.height() <= 0 || draft_->isDisposed()) {
        return;
    }
    // Measured from where the drag began, so the marker stays under the pointer without drift.
    const QPointF start = page_.pdfToView(dragStartPoint_.value_or(QPointF(draft_->x, draft_->y)), view);
    const QPointF delta = dragStartGlobal_ ? globalPosition - *dragStartGlobal_ : stepDelta;
    // Only the result is clamped, not the pointer's travel: from x = 580 on a page 600 wide, a
    // delta of 60 stops at 600, and coming back to a delta of 10 gives 590.
    const QPointF moved(std::clamp(start.x() + delta.x(), 0.0, view.width()), std::clamp(start.y() + delta.y(), 0.0, view.height()));
    const QPointF point = page_.viewToPdf(moved, view);
    draft_->x = point.x();
    draft_->y = point.y();
    refresh();
}

void PdfInlineNotePlacement::releaseMarker()
{
    dragStartGlobal_.reset();
    dragStartPoint_.reset();
}

QCoro::Task<> PdfInlineNotePlacement::apply()
{
    // applying_ is set before the first suspension, so a second click while the task runs ends
    // here.
    if (applying_ || draft_->isDisposed()) {
        co_return;
    }
    // Whitespace alone counts as blank. The draft keeps the text as typed; only the callback gets
    // the trimmed one.
    const QString text = field_->text().trimmed();
    if (text.isEmpty()) {
        errorText_ = texts_.emptyMessage;
        refresh();
        co_return;
    }
    applying_ = true;
    errorText_.reset();
    refresh();
    // What is needed during and after the wait is copied into the coroutine's frame, which
    // outlives the widget if the host closes it while the task runs.
    const QPointer<PdfInlineNotePlacement> self(this);
    const auto onApply = onApply_;
    const double x = draft_->x;
    const double y = draft_->y;
    std::optional<QString> failure;
    std::exception_ptr unknown;
    try {
        QCoro::Task<> applying = onApply(x, y, text);
        co_await std::move(applying);
    } catch (const AppException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        // Only stored here: turning it into a message needs the widget for its strings, and
        // whether that still exists is checked after the handlers.
        unknown = std::current_exception();
    }
    // If the widget is gone a failure has nowhere to be shown and is dropped. On success the
    // editor only becomes usable again; closing it is left to the host.
    if (self) {
        if (unknown) {
            failure = localizedOperationError(AppStrings::of(this), unknown);
        }
        if (failure) {
            errorText_ = *failure;
        }
        applying_ = false;
        refresh();
    }
}

// Rebuilds the whole visible state from the draft, applying_ and errorText_, so it can be called
// after any change and repeated without harm.
void PdfInlineNotePlacement::refresh()
{
    const QRectF area = pageArea();
    const QSizeF view = area.size();
    const bool shown = view.width() > 0 && view.height() > 0;
    marker_->setVisible(shown);
    card_->setVisible(shown);
    error_->setText(errorText_.value_or(QString()));
    error_->setVisible(errorText_.has_value());
    cancel_->setEnabled(!applying_);
    apply_->setEnabled(!applying_);
    apply_->setText(applying_ ? QString() : texts_.applyLabel);
    spinner_->setVisible(applying_);
    spinner_->move((apply_->width() - spinner_->width()) / 2, (apply_->height() - spinner_->height()) / 2);
    if (!shown) {
        return;
    }
    const inline_note_layout::Layout layout = inline_note_layout::place(notePosition(), view);
    // place() works from the page's corner, and the shift by the area's corner turns that into
    // widget coordinates: with a reach of 144, x = 10 becomes 154.
    marker_->move(layout.marker.translated(area.topLeft()).topLeft().toPoint());
    card_->setGeometry(layout.card.translated(area.topLeft()).toRect());
    // Reads the card's width, so it has to follow setGeometry().
    fitActions();
    // The edge clamp can push the card under the marker: at x = 300 in a view 600 wide a 290 card
    // spans 8 to 298 while the marker starts at 283. The marker must stay on top to be draggable.
    marker_->raise();
}

void PdfInlineNotePlacement::fitActions()
{
    const QMargins margins = card_->layout()->contentsMargins();
    const int available = card_->width() - margins.left() - margins.right();
    const int natural = cancelNatural_.width() + actionsSpacing + applyNatural_.width();
    // A card 100 wide leaves 76 between its margins; a row of 190 then gets the scale 0.4 and its
    // gap of 8 becomes 3. The lower limit keeps the scale above zero when no width is left.
    const double scale = natural > 0 ? std::clamp(available / double(natural), 0.05, 1.0) : 1.0;
    // The same widths give exactly the same scale, so drags that do not resize the card skip the
    // restyling. The initial 1.0 matches the buttons as the constructor leaves them.
    if (scale == actionsScale_) {
        return;
    }
    actionsScale_ = scale;
    // The two buttons shrink as one, label, padding, corners and gap alike, so a card narrower
    // than their row cuts neither; at full size they take the theme's own look again.
    const auto scaled = [scale](double value) { return std::max(1, static_cast<int>(std::floor(value * scale))); };
    actionsRow_->setSpacing(scale >= 1.0 ? actionsSpacing : scaled(actionsSpacing));
    const QFont label = AppTheme::font(TextRole::labelLarge);
    // A font set in points has no pixel size and reports -1; 4/3 converts points to pixels at 96
    // dpi, so 12 points become 16 pixels.
    const double labelPixels = label.pixelSize() > 0 ? label.pixelSize() : label.pointSizeF() * 4.0 / 3.0;
    const QString sheet = QStringLiteral("QPushButton { min-height: 0; padding: 0; border-radius: %1px; font-size: %2px; }")
                              .arg(scaled(20))
                              .arg(scaled(labelPixels));
    for (auto [button, size] : {std::pair{cancel_, cancelNatural_}, std::pair{apply_, applyNatural_}}) {
        if (scale >= 1.0) {
            button->setStyleSheet(QString());
            // A fixed size sets both limits, so both are lifted. The apply button gets its minimum
            // width back after the loop.
            button->setMinimumSize(0, 0);
            button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            button->setStyleSheet(sheet);
            button->setFixedSize(scaled(size.width()), scaled(size.height()));
        }
    }
    // The ring takes the label's place without the button changing its size.
    apply_->setMinimumWidth(scale >= 1.0 ? applyNatural_.width() : scaled(applyNatural_.width()));
    // Lays the row out now and not at the next event, so the apply button has its new size when
    // the ring is centred again.
    card_->layout()->activate();
    spinner_->move((apply_->width() - spinner_->width()) / 2, (apply_->height() - spinner_->height()) / 2);
}

void PdfInlineNotePlacement::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

} // namespace app
