/*
 * Lets the user type or change text right on a shown page, with a field over the text and a strip
 * of style controls beside it. The draft holds the state: the field edits the draft's document
 * directly, the controls write their choices into the draft, and refresh() then sets field and
 * controls from it. Positions start from the draft's box in page coordinates, are turned into view
 * coordinates and go through place(). A draft with a hit edits one existing line and stays on one
 * line; without a hit it is new text whose box follows what is typed.
 */
#include "palvex_pdf/ui/reader/pdf_inline_text_editor.h"

#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/shell/app_icons.h"

#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>

namespace app {

namespace {

// The size box is filled in this order, and refresh() uses a position in this array as the index
// in the box.
constexpr std::array<double, 10> kInlineTextSizes{8, 10, 12, 14, 16, 18, 24, 36, 48, 72};
// The colour written for new text, so the preview looks like the result.
constexpr QRgb kInlineTextColor = 0xFF1F3760;

QString inlineTextFamily(std::optional<PdfOverlayFont> font)
{
    // An empty choice equals neither value and falls through to Helvetica, so a line that keeps
    // its own face is also shown in Helvetica while it is edited.
    if (font == PdfOverlayFont::times) {
        return QStringLiteral("Times New Roman");
    }
    if (font == PdfOverlayFont::courier) {
        return QStringLiteral("Courier New");
    }
    return QStringLiteral("Helvetica");
}

QFont inlineTextMeasureFont(double viewTextSize)
{
    QFont font(QStringLiteral("Helvetica"));
    // Rounded to whole pixels just as refresh() does for the style sheet, so measuring and display
    // use the same size.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(viewTextSize))));
    return font;
}

// The strip takes its presses, so a press between its buttons never reaches the page as a tap.
class InlineToolStrip final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// A click already flips the button's own checked state; refresh() then sets it again from the
// draft, which is what counts.
QToolButton* makeInlineToggle(const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* button = new IconButton(iconName, parent);
    button->setObjectName(objectName);
    button->setCheckable(true);
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(20, 20));
    return button;
}

} // namespace

namespace inline_text_layout {

// Keeps the text legible and the field manageable at extreme zooms: 12 at scale 0.5 would be 6 and
// becomes 9, 72 at scale 2 would be 144 and becomes 96. Only the display is limited; the draft
// keeps its size.
double viewTextSize(double fontSize, double scale) { return std::clamp(fontSize * scale, 9.0, 96.0); }

PdfInlineTextEditorLayout place(const QRectF& textRect, QSizeF view, bool newText, double fontSize, double scale)
{
    const double v = view.width();
    const double vh = view.height();
    double width = 0;
    double height = 0;
    if (newText) {
        width = textRect.width();
        height = textRect.height();
    } else {
        // A line gets some slack around its text but ends 8 before the view's right edge. A line
        // starting at 580 in a view 600 wide gets only 12 here; the minimum of 36 is restored
        // further down.
        width = std::min(v - textRect.left() - 8, std::max(textRect.width() + 12, 36.0));
        height = std::max(textRect.height() + 14, fontSize * scale * 1.55);
    }
    // The inner max keeps the upper bound from falling below 4 in a tiny view, as std::clamp
    // requires ordered bounds. A left of 580 in a view 600 wide becomes 540, which leaves space
    // for the 36 wide minimum.
    const double left = std::clamp(textRect.left(), 4.0, std::max(v - 60, 4.0));
    const double top = std::clamp(textRect.top(), 4.0, std::max(vh - 28, 4.0));

    // The 16 stands for two gaps of 8, one between field and strip and one at the view's edge. In
    // a view 800 wide, a field at 100 that is 200 wide leaves 484 on the right, so the strip
    // starts at 308.
    const double roomRight = v - left - width - 16;
    const double roomLeft = left - 16;
    double stripLeft = 0;
    double stripTop = top;
    double stripWidth = 0;
    if (roomRight >= 260) {
        stripLeft = left + width + 8;
        stripWidth = std::min(std::max(roomRight, roomLeft), stripMaximumWidth);
    } else if (roomLeft >= 260) {
        // A field at 276 has exactly 260 free on its left: the strip starts at 8 and, if its
        // maximum width allows, ends at 268, again 8 short of the field.
        stripLeft = std::max(left - 358, 8.0);
        stripWidth = std::min(std::max(roomRight, roomLeft), stripMaximumWidth);
    } else {
        stripLeft = std::min(left, std::max(v - 358, 8.0));
        // Neither side has room, so the strip goes above the field, or below it when too near the
        // top. The limit of 58 matches the lowest strip position of 3: a top of 100 puts the strip
        // at 45, while a top of 40 puts it 5 under the field.
        stripTop = top > 58 ? top - 55 : top + height + 5;
        stripWidth = std::min(v - stripLeft - 8, stripMaximumWidth);
    }
    // A strip that would run past the foot of the view is pulled back up, even if it then covers
    // part of the field.
    stripTop = std::clamp(stripTop, 3.0, std::max(vh - 45, 3.0));

    // Only now, so the strip was placed by the field as the text asked for it.
    width = std::max(width, 36.0);
    // A tall field ends at the view's bottom edge; the clamped top leaves it at least 28 there
    // unless the view itself is lower than 32.
    height = std::min(height, vh - top);
    return {QRectF(left, top, width, height), QRectF(stripLeft, stripTop, stripWidth, stripHeight)};
}

PdfMarkRect newTextBox(const PdfInlineTextDraft& draft)
{
    // The size comes from the current text and font size and the place from the tap, so the result
    // is only valid until the text or the size changes.
    const PdfOverlayBoxSize size = overlay_geometry::textBoxSize(draft.text(), draft.fontSize, draft.pageWidth, draft.pageHeight);
    const pdf::PdfRect box = overlay_geometry::placedTextBox(size, draft.pageWidth, draft.pageHeight, draft.x, draft.y);
    return {box.left, box.bottom, box.right, box.top};
}

int caretUnderTap(const QString& text, double viewTextSize, double fraction)
{
    QTextLayout layout(text, inlineTextMeasureFont(viewTextSize));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return 0;
    }
    // Wide enough that the text never wraps, so the natural width covers the whole line.
    line.setLineWidth(1e7);
    layout.endLayout();
    const double width = line.naturalTextWidth();
    // A fraction outside 0 to 1 ends at the start or end of the line, and one that is not finite
    // counts as 0. With a text 200 wide, 0.25 looks for the caret position nearest to 50.
    const double offset = std::clamp(std::isfinite(fraction) ? fraction * width : 0.0, 0.0, width);
    return std::clamp(line.xToCursor(offset), 0, static_cast<int>(text.size()));
}

} // namespace inline_text_layout

PdfInlineTextEditor::PdfInlineTextEditor(std::shared_ptr<PdfInlineTextDraft> draft, const PdfViewerPage& page, const QRectF& pageRect,
                                         Texts texts, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), page_(page), texts_(std::move(texts)), onCancel_(std::move(onCancel))
{
    setObjectName(QStringLiteral("pdf-inline-text-editor"));
    // refresh() takes the scale from width(), so the size must be set first. The widget is not
    // shown yet, so Qt holds back the resize event until it is, when the field and the strip
    // exist.
    resize(pageRect.size().toSize());

    const bool newText = !draft_->hit;
    field_ = new QPlainTextEdit(this);
    field_->setObjectName(QStringLiteral("pdf-inline-text-field"));
    // The field does not take ownership: the document stays the draft's, which has already given
    // it the layout a plain-text editor needs.
    field_->setDocument(draft_->controller());
    field_->setPlaceholderText(texts_.hintText);
    field_->setFrameShape(QFrame::NoFrame);
    field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setLineWrapMode(newText ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    field_->setTabChangesFocus(true);
    // The filter sees Escape and Return before the field would act on them.
    field_->installEventFilter(this);
    connect(draft_->controller(), &QTextDocument::contentsChanged, this, [this] {
        if (draft_->hit && draft_->controller()->blockCount() > 1) {
            // A line on the page stays one line: pasted breaks become spaces.
            QTextCursor cursor = field_->textCursor();
            // The caret index stays valid because each break is replaced by exactly one space: in
            // "ab", break, "cd" a caret at 3 is still before the "c" afterwards.
            const int position = cursor.position();
            const QString joined = draft_->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
            // Without it, setText() would emit contentsChanged and run this handler again from
            // inside itself.
            const QSignalBlocker blocker(draft_->controller());
            draft_->setText(joined);
            cursor = field_->textCursor();
            cursor.setPosition(std::min(position, static_cast<int>(joined.size())));
            field_->setTextCursor(cursor);
        }
        // The box of new text is computed from the text and has to follow it; a line's box comes
        // from the hit and does not change with typing.
        if (!draft_->hit) {
            relayout();
        }
    });

    // Comes before refresh(), which writes to the controls created here.
    buildStrip();
    refresh();

    // Focus once the editor has been drawn, when the field can take it.
    const QPointer<PdfInlineTextEditor> self(this);
    afterNextFrame(this, [self] {
        if (self) {
            self->focusField();
        }
    });
}

void PdfInlineTextEditor::buildStrip()
{
    const bool newText = !draft_->hit;
    strip_ = new InlineToolStrip(this);
    strip_->setObjectName(QStringLiteral("pdf-inline-toolbar"));
    strip_->setStyleSheet(QStringLiteral("#pdf-inline-toolbar { background: white; border-radius: 10px; }"
                                         "#pdf-inline-toolbar QComboBox { padding: 2px 6px; min-height: 32px; max-height: 32px; }"
                                         "#pdf-inline-toolbar QComboBox::drop-down { width: 18px; }"
                                         "#pdf-inline-toolbar QScrollArea, #pdf-inline-toolbar #pdf-inline-toolbar-row "
                                         "{ background: transparent; border: none; }"));
    auto* shadow = new QGraphicsDropShadowEffect(strip_);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    strip_->setGraphicsEffect(shadow);

    auto* outer = new QHBoxLayout(strip_);
    outer->setContentsMargins(6, 3, 4, 3);
    outer->setSpacing(2);
    // Only the style controls sit in the scroll area. In a narrow strip they scroll while the
    // cancel button, added outside it, stays in reach.
    auto* scroll = new QScrollArea(strip_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->horizontalScrollBar()->setFixedHeight(4);
    auto* row = new QWidget(scroll);
    row->setObjectName(QStringLiteral("pdf-inline-toolbar-row"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);

    fontBox_ = new QComboBox(row);
    fontBox_->setObjectName(QStringLiteral("pdf-inline-font"));
    fontBox_->setFixedWidth(100);
    if (!newText) {
        // The value -1 marks "no choice" for the handler below, and refresh() counts on this entry
        // being at index 0.
        fontBox_->addItem(texts_.keepOriginalLabel, -1);
    }
    fontBox_->addItem(QStringLiteral("Helvetica"), static_cast<int>(PdfOverlayFont::helvetica));
    fontBox_->addItem(QStringLiteral("Times"), static_cast<int>(PdfOverlayFont::times));
    fontBox_->addItem(QStringLiteral("Courier"), static_cast<int>(PdfOverlayFont::courier));
    // New text without a chosen font is written in Helvetica: the box says so, faded, rather than
    // standing empty, while the draft keeps "nothing chosen".
    if (newText) {
        fontBox_->setPlaceholderText(QStringLiteral("Helvetica"));
    }
    // activated comes only from the user and not from setCurrentIndex(), so refresh() can set the
    // box without writing back to the draft. The same holds for the size box.
    connect(fontBox_, &QComboBox::activated, this, [this](int index) {
        const int value = fontBox_->itemData(index).toInt();
        draft_->font = value < 0 ? std::nullopt : std::optional(static_cast<PdfOverlayFont>(value));
        refresh();
    });

    sizeBox_ = new QComboBox(row);
    sizeBox_->setObjectName(QStringLiteral("pdf-inline-size"));
    sizeBox_->setFixedWidth(62);
    for (const double size : kInlineTextSizes) {
        sizeBox_->addItem(QString::number(size, 'f', 0), size);
    }
    connect(sizeBox_, &QComboBox::activated, this, [this](int index) {
        draft_->fontSize = sizeBox_->itemData(index).toDouble();
        // Set even when the user picks the size already in use, and hasChanges() then reports a
        // change.
        draft_->fontSizeChanged = true;
        refresh();
    });

    boldButton_ = makeInlineToggle(QStringLiteral("format_bold"), QStringLiteral("pdf-inline-bold"), row);
    boldButton_->setToolTip(texts_.boldTooltip);
    connect(boldButton_, &QToolButton::clicked, this, [this] {
        // Once chosen, the weight stays a choice: pressing twice asks for the regular cut.
        draft_->bold = !(draft_->bold == true);
        refresh();
    });
    underlineButton_ = makeInlineToggle(QStringLiteral("format_underlined"), QStringLiteral("pdf-inline-underline"), row);
    frameButton_ = makeInlineToggle(QStringLiteral("frame"), QStringLiteral("pdf-inline-frame"), row);
    if (newText) {
        underlineButton_->setToolTip(texts_.underlineTooltip);
        frameButton_->setToolTip(texts_.frameTooltip);
        connect(underlineButton_, &QToolButton::clicked, this, [this] {
            draft_->underline = !draft_->underline;
            refresh();
        });
        connect(frameButton_, &QToolButton::clicked, this, [this] {
            draft_->border = !draft_->border;
            refresh();
        });
    } else {
        // No click handler is connected for a line, so its underline and border flags keep their
        // default of false.
        for (QToolButton* button : {underlineButton_, frameButton_}) {
            button->setEnabled(false);
            button->setToolTip(texts_.existingTextStyleNote);
        }
    }
    for (QWidget* control : std::initializer_list<QWidget*>{fontBox_, sizeBox_, boldButton_, underlineButton_, frameButton_}) {
        rowLayout->addWidget(control);
        // Lets Escape cancel the edit while one of these controls has the focus, too.
        control->installEventFilter(this);
    }
    rowLayout->addStretch(1);
    scroll->setWidget(row);
    outer->addWidget(scroll, 1);

    cancelButton_ = new IconButton(QStringLiteral("close"), strip_);
    cancelButton_->setObjectName(QStringLiteral("pdf-inline-cancel"));
    cancelButton_->setToolTip(texts_.cancelTooltip);
    cancelButton_->setFixedSize(36, 36);
    cancelButton_->setIconSize(QSize(20, 20));
    cancelButton_->installEventFilter(this);
    connect(cancelButton_, &QToolButton::clicked, this, &PdfInlineTextEditor::requestCancel);
    outer->addWidget(cancelButton_);
}

QSizeF PdfInlineTextEditor::viewSize() const { return QSizeF(width(), height()); }

// A page 600 wide shown 900 wide gives 1.5. A page without a width counts as 1, which avoids a
// division by zero.
double PdfInlineTextEditor::scale() const
{
    // The page's width as shown, so on a quarter-turned page the text keeps the page's size on screen.
    return page_.width() > 0 ? width() / page_.width() : 1.0;
}

QRectF PdfInlineTextEditor::textRect() const
{
    // Both cases give left, bottom, right, top in page coordinates, and pdfRectToView() brings
    // them into this widget's.
    const PdfMarkRect box = draft_->hit ? PdfMarkRect{draft_->hit->left, draft_->hit->bottom, draft_->hit->right, draft_->hit->top}
                                        : inline_text_layout::newTextBox(*draft_);
    return page_.pdfRectToView(box, viewSize());
}

// Carries the draft's state to the field and the controls, never the other way. Every handler that
// changes a style value in the draft calls it afterwards, as does each resize.
void PdfInlineTextEditor::refresh()
{
    const double size = inline_text_layout::viewTextSize(draft_->fontSize, scale());
    const QColor color = QColor::fromRgba(kInlineTextColor);
    field_->setStyleSheet(QStringLiteral("#pdf-inline-text-field, #pdf-inline-text-field:focus { background: rgba(255, 255, 255, 0.97); "
                                         "color: %1; border: none; border-radius: 0; padding: 0; font-family: \"%2\"; font-size: %3px; "
                                         "font-weight: %4; text-decoration: %5; }")
                              .arg(color.name(), inlineTextFamily(draft_->font), QString::number(std::lround(size)),
                                   draft_->bold == true ? QStringLiteral("bold") : QStringLiteral("normal"),
                                   draft_->underline ? QStringLiteral("underline") : QStringLiteral("none")));
    draft_->controller()->setDocumentMargin(2);

    // An index of -1 selects nothing, so the box of new text shows its faded placeholder; a line
    // without a choice shows its "keep" entry at 0.
    int fontIndex = -1;
    if (draft_->font) {
        fontIndex = fontBox_->findData(static_cast<int>(*draft_->font));
    } else if (draft_->hit) {
        fontIndex = 0;
    }
    fontBox_->setCurrentIndex(fontIndex);

    // The exact comparison works because picked sizes come from this same array. A line of size
    // 11.3 is not listed: the box shows 11 as a placeholder while the draft keeps 11.3.
    const auto listed = std::find(kInlineTextSizes.begin(), kInlineTextSizes.end(), draft_->fontSize);
    if (listed != kInlineTextSizes.end()) {
        sizeBox_->setCurrentIndex(static_cast<int>(listed - kInlineTextSizes.begin()));
    } else {
        sizeBox_->setCurrentIndex(-1);
        sizeBox_->setPlaceholderText(QString::number(std::lround(draft_->fontSize)));
    }
    boldButton_->setChecked(draft_->bold == true);
    underlineButton_->setChecked(draft_->underline);
    frameButton_->setChecked(draft_->border);
    relayout();
}

void PdfInlineTextEditor::relayout()
{
    layout_ = inline_text_layout::place(textRect(), viewSize(), !draft_->hit, draft_->fontSize, scale());
    field_->setGeometry(layout_.field.toRect());
    strip_->setGeometry(layout_.strip.toRect());
}

void PdfInlineTextEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The text size follows the page's scale.
    refresh();
}

void PdfInlineTextEditor::focusField()
{
    // This runs a frame after construction, and by then the draft may have been disposed and its
    // document be gone.
    if (!isVisible() || draft_->isDisposed()) {
        return;
    }
    field_->setFocus(Qt::OtherFocusReason);
    if (!draft_->hit) {
        return;
    }
    const PdfInlineTextHit& hit = *draft_->hit;
    // The tap's place along the line as a share of its width: a tap at 150 on a line from 100 to
    // 300 gives 0.25. The share carries over to the measured text, whatever its width on screen.
    // The minimum of 1 avoids dividing by zero for a line without width.
    const double fraction = (draft_->x - hit.left) / std::max(hit.right - hit.left, 1.0);
    const int position = inline_text_layout::caretUnderTap(draft_->text(), inline_text_layout::viewTextSize(draft_->fontSize, scale()), fraction);
    QTextCursor cursor = field_->textCursor();
    // characterCount() includes the closing paragraph mark, so "abc" counts 4 and the last valid
    // position is 3.
    cursor.setPosition(std::clamp(position, 0, static_cast<int>(draft_->controller()->characterCount() - 1)));
    field_->setTextCursor(cursor);
}

void PdfInlineTextEditor::requestCancel()
{
    // Cancelling takes this editor away: not inside the key or click that asked for it, whose
    // widgets are still at work.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // With this editor as the call's context, Qt drops the queued call if the editor is
            // destroyed first.
            if (onCancel_) {
                onCancel_();
            }
        },
        Qt::QueuedConnection);
}

// Catches an Escape that arrives at the editor itself and not through one of the filtered
// children.
void PdfInlineTextEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        requestCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PdfInlineTextEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Accepting the ShortcutOverride keeps a shortcut bound to Escape from firing, and Qt then
    // delivers the key as a KeyPress. Only that second event asks for the cancel, so one press
    // cancels once.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                requestCancel();
            }
            return true;
        }
        // Return is swallowed only in the field and only for a line; new text passes on and gets
        // its break. Breaks that arrive by pasting are handled by the contentsChanged handler.
        if (watched == field_ && draft_->hit && event->type() == QEvent::KeyPress &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // A line on the page stays one line.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
