/*
 * Lets the user draw or type a visual signature or initials and hands the result back through a
 * coroutine. A drawing surface appends pointer positions straight into the dialog's stroke list,
 * while a text field supplies the typed variant; both contents live side by side and the mode
 * decides which one counts. Strokes, text, mode switches and overlay resizes lead to one refresh
 * step, which derives sizes, visibility and enabled states from the current fields. Confirming
 * packs a copy of the current mode's content, together with the canvas size of that moment, into
 * an immutable shared drawing.
 */
#include "palvex_pdf/ui/reader/signature_dialog.h"

#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/kit/scroll_column.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/widget_tree.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// Shared by the outline and the clip of the drawing surface, so that both follow the same curve.
constexpr double canvasCorner = 8;

// The white canvas with its thin outline; its content is clipped to the rounded corners.
class SignatureCanvasBox final : public QWidget {
public:
    explicit SignatureCanvasBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("signature-canvas")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppTheme::current().colors().outline, 1));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), canvasCorner, canvasCorner);
    }
};

// Takes every drag that starts on it: a press starts a stroke at that point, each movement adds
// the pointer's point to the last stroke, unclipped. Paints the strokes inside the rounded corners.
class SignatureDrawSurface final : public QWidget {
public:
    SignatureDrawSurface(QWidget* parent, std::vector<SignatureDrawing::Stroke>& strokes, std::function<void()> changed)
        : QWidget(parent), strokes_(strokes), changed_(std::move(changed))
    {
        setObjectName(QStringLiteral("signature-draw-surface"));
        setCursor(Qt::CrossCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        // One pixel inside the outline, with a corner of 8 - 1 = 7 to stay parallel to it, so ink
        // never covers the border.
        clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), canvasCorner - 1, canvasCorner - 1);
        painter.setClipPath(clip);
        paintSignatureStrokes(painter, strokes_);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        // A press alone already leaves a stroke of one point, which is painted as a dot and counts
        // as content.
        strokes_.push_back({event->position()});
        dragging_ = true;
        changed_();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The clear button can empty the list from outside, and back() on an empty vector is
        // undefined.
        if (dragging_ && !strokes_.empty()) {
            // Qt keeps sending moves to the pressed widget after the pointer leaves it, so points
            // may be negative or beyond the canvas. They are kept as they come; the clip affects
            // painting only.
            strokes_.back().push_back(event->position());
            changed_();
        }
    }

    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    // The dialog's own list, not a copy: what is appended here is what hasContent() tests and
    // chooseLocation() copies.
    std::vector<SignatureDrawing::Stroke>& strokes_;
    std::function<void()> changed_;
    bool dragging_ = false;
};

} // namespace

QSizeF SignatureDialog::canvasSizeFor(int windowWidth)
{
    // A window 400 wide gives 400 - 128 = 272; from 568 on the width stays 440, and one narrower
    // than 129 gives 1, so the width is never zero or negative.
    return {static_cast<double>(std::clamp(windowWidth - 128, 1, widestCanvas)), static_cast<double>(canvasHeight)};
}

SignatureDialog::SignatureDialog(bool initials, QWidget* parent)
    : AppDialog(parent), initials_(initials),
      modeSwitch_(new SegmentedControl({{QStringLiteral("signature-input-mode-draw"), QString(), QStringLiteral("draw")},
                                        {QStringLiteral("signature-input-mode-type"), QString(), QStringLiteral("keyboard")}},
                                       0)),
      hint_(new QLabel()), typed_(new CountedTextField(initials ? 8 : 60)), column_(new QWidget())
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("signature-dialog"));
    bindText(titleLabel(), initials ? QStringLiteral("signature.initials") : QStringLiteral("signature.title"));

    auto* layout = new QVBoxLayout(column_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    modeSwitch_->setParent(column_);
    modeSwitch_->setObjectName(QStringLiteral("signature-input-mode"));
    bindText(modeSwitch_->button(0), QStringLiteral("signature.draw"));
    bindText(modeSwitch_->button(1), QStringLiteral("signature.type"));
    connect(modeSwitch_, &SegmentedControl::selectionChanged, this,
            [this](int index) { setMode(index == 1 ? SignatureInputMode::type : SignatureInputMode::draw); });
    layout->addWidget(modeSwitch_);

    hint_->setParent(column_);
    hint_->setObjectName(QStringLiteral("signature-hint"));
    hint_->setWordWrap(true);
    hint_->setFont(AppTheme::font(TextRole::bodyMedium));
    hint_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurfaceVariant)));
    // Bound through a function rather than one fixed key, because the key depends on the mode at
    // the time the text is set.
    TextBinding::bind(hint_, [this] { hint_->setText(app::tr(hint_, hintKey())); });
    layout->addWidget(hint_);

    typed_->setObjectName(QStringLiteral("signature-typed-input"));
    typedField_ = new LabeledField(typed_, initials ? QStringLiteral("signature.initialsInput") : QStringLiteral("signature.nameInput"),
                                   QString(), column_);
    connect(typed_, &CountedTextField::textChanged, this, [this] { rebuild(); });
    layout->addWidget(typedField_);

    canvas_ = new SignatureCanvasBox(column_);
    // The callback runs after each added point, so the first press already enables the clear and
    // choose buttons, and rebuild() also asks the surface to repaint.
    surface_ = new SignatureDrawSurface(canvas_, strokes_, [this] { rebuild(); });
    // Surface and preview share the canvas without a layout; rebuild() places both by hand and
    // shows one of them.
    preview_ = new ElidedLabel(QString(), canvas_);
    preview_->setObjectName(QStringLiteral("signature-typed-preview"));
    preview_->setFont(signatureFont(38));
    preview_->setColor(QColor::fromRgba(signatureInk));
    layout->addWidget(canvas_, 0, Qt::AlignLeft);

    scroller_ = new ScrollColumn(column_, 1);
    scroller_->setObjectName(QStringLiteral("signature-content"));
    setContent(scroller_);

    // Drops the strokes alone: typed text survives, and the button is hidden while typing.
    clear_ = addAction(AppButton::Variant::text, QString(), [this] {
        strokes_.clear();
        rebuild();
    });
    clear_->setObjectName(QStringLiteral("signature-clear"));
    bindText(clear_, QStringLiteral("signature.clear"));
    // Finishing without a drawing is what showSignatureDialog() reports as null.
    auto* cancel = addAction(AppButton::Variant::text, QString(), [this] { finish(); });
    cancel->setObjectName(QStringLiteral("signature-cancel"));
    bindText(cancel, QStringLiteral("common.cancel"));
    choose_ = addAction(AppButton::Variant::filled, QString(), [this] { chooseLocation(); });
    choose_->setObjectName(QStringLiteral("signature-choose-location"));
    bindText(choose_, QStringLiteral("signature.chooseLocation"));
    // Has to come last: rebuild() uses the canvas, the preview, the scroller and the action
    // buttons, which are all created above.
    rebuild();
}

void SignatureDialog::showEvent(QShowEvent* event)
{
    AppDialog::showEvent(event);
    // The overlay the dialog stands on spans the window: its width is the window's.
    if (QWidget* overlay = parentWidget()) {
        // The dialog may be shown more than once; taking the filter off first leaves it installed
        // a single time.
        overlay->removeEventFilter(this);
        overlay->installEventFilter(this);
    }
    // The constructor may have had no parent to measure, so the canvas is sized again now that the
    // overlay is known.
    rebuild();
}

bool SignatureDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        rebuild();
    }
    // The resize is only observed here; whether an event is consumed stays the base class's
    // decision.
    return AppDialog::eventFilter(watched, event);
}

void SignatureDialog::setMode(SignatureInputMode mode)
{
    mode_ = mode;
    // Before the focus request, since this is what makes the text field visible. Neither the
    // strokes nor the text are cleared by a switch.
    rebuild();
    // Without the visibility test, a mode set before the dialog is on screen would already ask for
    // the focus.
    if (mode_ == SignatureInputMode::type && isVisible()) {
        typed_->setFocus(Qt::OtherFocusReason);
    }
}

QString SignatureDialog::hintKey() const
{
    if (mode_ == SignatureInputMode::type) {
        return QStringLiteral("signature.typeHint");
    }
    return initials_ ? QStringLiteral("signature.drawInitials") : QStringLiteral("signature.placeOnPage");
}

QString SignatureDialog::typedText() const
{
    return typed_->text().trimmed();
}

bool SignatureDialog::hasContent() const
{
    // Looks at the current mode alone: strokes left from drawing do not enable the choice while
    // the field is empty, and text of nothing but spaces counts as empty because it is trimmed.
    return mode_ == SignatureInputMode::draw ? !strokes_.empty() : !typedText().isEmpty();
}

void SignatureDialog::rebuild()
{
    // Without a parent the host window is measured, and without either the fallback of 440 + 128 =
    // 568 yields the widest canvas.
    const QWidget* window = parentWidget() != nullptr ? parentWidget() : hostWindow(this);
    canvasSize_ = canvasSizeFor(window != nullptr ? window->width() : widestCanvas + 128);
    const QSize canvas(static_cast<int>(canvasSize_.width()), static_cast<int>(canvasSize_.height()));
    canvas_->setFixedSize(canvas);
    surface_->setGeometry(QRect(QPoint(), canvas));
    // This runs for every pointer movement, so the widths, which would trigger a new layout, are
    // touched only when the canvas width changed.
    if (scroller_->width() != canvas.width()) {
        scroller_->setFixedWidth(canvas.width());
        column_->setFixedWidth(canvas.width());
    }

    const bool typing = mode_ == SignatureInputMode::type;
    // Set only on a difference, so a call that began with the user's click on the switch does not
    // set it again.
    if (modeSwitch_->selectedIndex() != (typing ? 1 : 0)) {
        modeSwitch_->setSelectedIndex(typing ? 1 : 0);
    }
    typedField_->setVisible(typing);
    surface_->setVisible(!typing);
    preview_->setVisible(typing);
    preview_->setText(typedText());
    // Centred: as wide as the text, at most the canvas less a margin (then cut with "…").
    const int previewWidth = std::min(preview_->sizeHint().width(), std::max(canvas.width() - 16, 1));
    // On a canvas 272 wide, a text of 100 starts at (272 - 100) / 2 = 86; a long one is held to
    // 256 and starts at 8.
    preview_->setGeometry((canvas.width() - previewWidth) / 2, 0, previewWidth, canvas.height());
    surface_->update();
    hint_->setText(app::tr(hint_, hintKey()));
    clear_->setVisible(!typing);
    clear_->setEnabled(!strokes_.empty());
    choose_->setEnabled(hasContent() && canvasSize_.width() > 0 && canvasSize_.height() > 0);
    scroller_->updateGeometry();
}

void SignatureDialog::chooseLocation()
{
    // The button's state, kept by rebuild(), is the single test for whether there is something to
    // return.
    if (!choose_->isEnabled()) {
        return;
    }
    const bool typing = mode_ == SignatureInputMode::type;
    // Every stroke copied: the result never changes with the dialog.
    std::vector<SignatureDrawing::Stroke> strokes;
    // A typed result carries no strokes even if some were drawn before; likewise a drawn one
    // carries no text.
    if (!typing) {
        strokes.reserve(strokes_.size());
        for (const SignatureDrawing::Stroke& stroke : strokes_) {
            strokes.emplace_back(stroke.begin(), stroke.end());
        }
    }
    std::optional<QString> text;
    if (typing) {
        text = typedText();
    }
    // Starts at the right foot of the page with 0.42 of its width: on a page 600 wide the box is
    // 252, and a canvas of 440 by 160 (ratio 2.75) makes it about 92 high.
    const SignatureDrawingRef drawing = std::make_shared<const SignatureDrawing>(std::move(strokes), canvasSize_, true, 0.42, std::move(text));
    finish(drawing);
}

QCoro::Task<SignatureDrawingRef> showSignatureDialog(QWidget* context, bool initials)
{
    const std::optional<SignatureDrawingRef> drawing = co_await showDialog<SignatureDrawingRef>(context, new SignatureDialog(initials));
    // An empty optional, from a cancelled or dismissed dialog, becomes a null reference, so
    // callers have one value to test.
    co_return drawing.value_or(nullptr);
}

} // namespace app
