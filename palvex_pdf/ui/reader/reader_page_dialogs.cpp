/*
 * Builds five modal dialogs for page operations on a PDF and the coroutines that show them. A
 * dialog hands its answer to `finish(value)`, while `finish()` without a value means no answer;
 * the matching ask function awaits that result as an optional. The answer's type has to agree at
 * both ends, for example `finish(true)` with `showDialog<bool>`. The reorder dialog wraps a
 * self-painted list that keeps the page order and one drag at a time. The dialogs change no
 * document: page ranges and the split point go back to the caller, which checks them.
 */
#include "palvex_pdf/ui/reader/reader_page_dialogs.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/window_height_share.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

namespace {

QLabel* pageDialogText(const QString& key, const TextArgs& args = {})
{
    auto* label = new QLabel();
    label->setFont(AppTheme::font(TextRole::bodyMedium));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().onSurfaceVariant)));
    bindText(label, key, args);
    return label;
}

// The button starts with an empty label because `bindText` supplies the text from `key`. The
// action is added to the dialog in call order, so the callers below add cancel first and the
// confirming action last.
AppButton* pageDialogAction(AppDialog& dialog, AppButton::Variant variant, const QString& name, const QString& key,
                            std::function<void()> onClick)
{
    AppButton* button = dialog.addAction(variant, QString(), std::move(onClick));
    button->setObjectName(name);
    bindText(button, key);
    return button;
}

// Hands back two things: the content widget as the result and its layout through `column`. The
// layout belongs to the widget, so the caller only fills it and passes the widget to `setContent`.
QWidget* pageDialogColumn(QVBoxLayout*& column)
{
    auto* content = new QWidget();
    column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return content;
}

} // namespace

QString readerDocumentBaseName(const QString& name)
{
    // The path is cut before the dot is looked for, so a dot in a folder name is never taken for
    // an extension: "a.b/Informe" gives "Informe", not "a".
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.left(dot) : last;
}

ReaderCompressDialog::ReaderCompressDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-compress-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.compressPdf"));
    setContent(pageDialogText(QStringLiteral("reader.compressHint")), contentWidth);
    pageDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-compress-cancel"), QStringLiteral("reader.cancel"),
                     [this] { finish(); });
    // Lossless answers false, which is still an answer. The caller has to tell it from the empty
    // optional that cancel gives.
    pageDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-compress-lossless"), QStringLiteral("reader.lossless"),
                     [this] { finish(false); });
    pageDialogAction(*this, AppButton::Variant::filled, QStringLiteral("reader-compress-reduce"), QStringLiteral("reader.reduceImages"),
                     [this] { finish(true); });
}

ReaderWatermarkDialog::ReaderWatermarkDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-watermark-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.watermark"));
    field_ = new CountedTextField(maxLength);
    field_->setObjectName(QStringLiteral("reader-watermark-field"));
    field_->lineEdit()->setObjectName(QStringLiteral("reader-watermark-text"));
    // Placeholder and accessible name are set inside one binding, so both are read again together
    // whenever the binding runs.
    TextBinding::bind(field_, [this] {
        field_->setPlaceholderText(app::tr(this, QStringLiteral("reader.watermarkExample")));
        field_->lineEdit()->setAccessibleName(app::tr(this, QStringLiteral("reader.watermarkAllPages")));
    });
    setContent(new LabeledField(field_, QStringLiteral("reader.watermarkAllPages")), contentWidth);
    // Shared by the button and the submit handler, so both routes trim alike. Text made only of
    // blanks arrives as an empty string, not as a missing answer; the caller decides what that
    // means.
    const auto confirm = [this] { finish(field_->text().trimmed()); };
    pageDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-watermark-cancel"), QStringLiteral("reader.cancel"),
                     [this] { finish(); });
    pageDialogAction(*this, AppButton::Variant::filled, QStringLiteral("reader-watermark-confirm"), QStringLiteral("reader.saveCopy"),
                     confirm);
    setSubmitHandler(confirm);
}

ReaderRotateDialog::ReaderRotateDialog(int pageCount, QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-rotate-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.rotatePages"));
    QVBoxLayout* column = nullptr;
    QWidget* content = pageDialogColumn(column);
    pages_ = new QLineEdit();
    pages_->setObjectName(QStringLiteral("reader-rotate-pages"));
    // Prefilled with the whole document: for 12 pages the field starts as "1-12", so confirming at
    // once turns every page.
    pages_->setText(QStringLiteral("1-") + QString::number(pageCount));
    auto* pagesField = new LabeledField(pages_, QStringLiteral("reader.pages"), QStringLiteral("reader.pageRangeHint"));
    pagesField->setHelpArgs({{QStringLiteral("count"), pageCount}});
    column->addWidget(pagesField);
    rotation_ = new QComboBox();
    rotation_->setObjectName(QStringLiteral("reader-rotate-degrees"));
    // The middle item is a figure, the same in every language.
    const auto fillItems = [this] {
        // The chosen row is read before `clear()`, which resets the index to -1. Without this,
        // refilling the items would throw away the user's choice. An empty box also reports -1,
        // and then the first row is selected.
        const int current = rotation_->currentIndex();
        rotation_->clear();
        rotation_->addItem(app::tr(this, QStringLiteral("reader.rotateRight")), 90);
        rotation_->addItem(QStringLiteral("180°"), 180);
        rotation_->addItem(app::tr(this, QStringLiteral("reader.rotateLeft")), 270);
        rotation_->setCurrentIndex(current >= 0 ? current : 0);
    };
    TextBinding::bind(rotation_, fillItems);
    // `degrees_` follows the box through this signal. While the items are refilled the index
    // passes through -1, whose data is invalid, and the value falls back to 90 until
    // `setCurrentIndex` restores the row. A fill that ran before this connection goes unheard, but
    // the first row is 90, the value `degrees_` starts with.
    connect(rotation_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant value = rotation_->itemData(index);
        degrees_ = value.isValid() ? value.toInt() : 90;
    });
    column->addWidget(new LabeledField(rotation_, QStringLiteral("reader.rotation")));
    setContent(content, contentWidth);
    pageDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-rotate-cancel"), QStringLiteral("reader.cancel"),
                     [this] { finish(); });
    pageDialogAction(*this, AppButton::Variant::filled, QStringLiteral("reader-rotate-confirm"), QStringLiteral("reader.saveCopy"),
                     [this] { submit(); });
    setSubmitHandler([this] { submit(); });
}

// The page text goes out exactly as typed. Parsing it, and refusing a bad range, is left to the
// code that awaits the answer.
void ReaderRotateDialog::submit() { finish(ReaderRotateRequest{.pages = pages_->text(), .degrees = degrees_}); }

ReorderablePageList::ReorderablePageList(int pageCount, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reader-reorder-list"));
    order_.reserve(pageCount);
    // The list starts in document order: three pages give 0, 1, 2. From then on `order_` is only
    // permuted, so each index stays in it exactly once.
    for (qint64 index = 0; index < pageCount; ++index) {
        order_.append(index);
    }
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events would arrive only while a button is held, and the open hand
    // over a handle would never show.
    setMouseTracking(true);
    // The height is fixed at one `rowHeight` per page, so the surrounding scroll area scrolls the
    // list instead of squeezing it. Ten pages take 560 pixels; `max` keeps one row's height when
    // there are no pages.
    setFixedHeight(std::max(1, pageCount) * rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row labels are translated while painting, so a repaint is all that is needed to renew
    // them.
    TextBinding::bind(this, [this] { update(); });
}

QSize ReorderablePageList::sizeHint() const { return {ReaderReorderDialog::contentWidth, static_cast<int>(order_.size()) * rowHeight}; }

QRect ReorderablePageList::rowRect(int position) const { return {0, position * rowHeight, width(), rowHeight}; }

QRect ReorderablePageList::handleRect(int position) const { return {0, position * rowHeight, handleWidth, rowHeight}; }

// The row where the carried one would land, from the pointer and the grab point alone. Adding half
// a row rounds to the nearest slot: with a row of 56, a top edge at 120 gives (120 + 28) / 56 = 2,
// and so does any top from 84 to 139. Integer division rounds toward zero, so negative sums are
// lowered by one before clamping. Both painting and dropping use this result, which is why the gap
// shown is where the row ends up.
int ReorderablePageList::dropPosition() const
{
    const int top = pointerY_ - grabOffset_;
    const int position = (top + rowHeight / 2) / rowHeight - (top + rowHeight / 2 < 0 ? 1 : 0);
    return std::clamp(position, 0, static_cast<int>(order_.size()) - 1);
}

// `to` is the row's place after the move, as `QList::move` defines it. A move onto itself changes
// nothing and sends no signal.
void ReorderablePageList::move(int from, int to)
{
    if (from == to) {
        return;
    }
    order_.move(from, to);
    emit orderChanged();
}

void ReorderablePageList::paintRow(QPainter& painter, const QRect& rect, qint64 pageIndex, bool lifted) const
{
    const ColorScheme& colors = AppTheme::current().colors();
    if (lifted) {
        // The row in the hand stands above the others.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect).adjusted(2, 2, -2, -2), 12, 12);
        painter.fillPath(shape.translated(0, 3), withOpacity(colors.shadow, 0.18));
        painter.fillPath(shape, colors.surfaceContainerHighest);
    }
    const int iconSize = 24;
    // The icon is centred in the square handle: (56 - 24) / 2 leaves 16 pixels on every side.
    const QRect handle(rect.left() + (handleWidth - iconSize) / 2, rect.top() + (rowHeight - iconSize) / 2, iconSize, iconSize);
    painter.drawPixmap(handle, AppIcons::pixmap(QStringLiteral("drag_handle"), QSize(iconSize, iconSize), colors.onSurfaceVariant,
                                                devicePixelRatioF()));
    painter.setPen(colors.onSurface);
    painter.setFont(AppTheme::font(TextRole::bodyLarge));
    const QRect text = rect.adjusted(handleWidth, 0, -16, 0);
    // `pageIndex` is the page's place in the document, not its row, so a page keeps its number
    // while it is moved. Indices count from 0 and labels from 1.
    const QString label = app::trArgs(this, QStringLiteral("reader.pageNumber"), {{QStringLiteral("page"), pageIndex + 1}});
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, painter.fontMetrics().elidedText(label, Qt::ElideRight, text.width()));
}

void ReorderablePageList::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    const int count = static_cast<int>(order_.size());
    // While a row is in the hand the others close its gap and open one where it would land.
    QList<qint64> shown = order_;
    std::optional<qint64> lifted;
    if (dragFrom_) {
        // Works on a copy, so `order_` stays untouched until release. With 0, 1, 2, 3, row 0 in
        // the hand and a drop position of 2, the copy becomes 1, 2, -1, 3. The -1 marks the gap
        // and is skipped below; the drop then puts page 0 exactly there.
        lifted = shown.takeAt(*dragFrom_);
        shown.insert(dropPosition(), -1);
    }
    // Only rows that touch the dirty rectangle are painted, so the cost follows the visible part
    // and not the page count.
    const int first = std::max(0, dirty.top() / rowHeight);
    const int last = std::min(count - 1, dirty.bottom() / rowHeight);
    for (int position = first; position <= last; ++position) {
        if (shown[position] >= 0) {
            paintRow(painter, rowRect(position), shown[position], false);
        }
    }
    // The focus mark is a translucent wash laid over the finished row, so the label shows through.
    // It is left out during a drag.
    if (!dragFrom_ && hasFocus() && focusRow_ < count) {
        QColor ring = AppTheme::current().colors().onSurface;
        ring.setAlphaF(0.10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ring);
        painter.drawRoundedRect(QRectF(rowRect(focusRow_)), 12, 12);
    }
    if (lifted) {
        // Painted last so that it lies over the other rows, and clamped so that it stays inside
        // the list even when the pointer leaves it.
        const int top = std::clamp(pointerY_ - grabOffset_, 0, (count - 1) * rowHeight);
        paintRow(painter, QRect(0, top, width(), rowHeight), *lifted, true);
    }
}

void ReorderablePageList::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int position = at.y() / rowHeight;
    // A press above the list at y = -5 also divides to row 0, so the handle's rectangle has the
    // final word. Presses beside a handle go to the base class and start no drag.
    if (event->button() != Qt::LeftButton || position < 0 || position >= order_.size() || !handleRect(position).contains(at)) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragFrom_ = position;
    focusRow_ = position;
    // Remembers how far below the row's top it was taken, so the row does not jump under the
    // pointer. A press at y = 130 takes row 2 with an offset of 18.
    grabOffset_ = at.y() - position * rowHeight;
    pointerY_ = at.y();
    setCursor(Qt::ClosedHandCursor);
    update();
    event->accept();
}

void ReorderablePageList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (!dragFrom_) {
        const int position = at.y() / rowHeight;
        const bool overHandle = position >= 0 && position < order_.size() && handleRect(position).contains(at);
        setCursor(overHandle ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return;
    }
    pointerY_ = at.y();
    // Near the edge of the visible part the list scrolls along with the row.
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureVisible(at.x(), std::clamp(at.y(), 0, height()), 0, rowHeight / 2);
            break;
        }
    }
    update();
    event->accept();
}

void ReorderablePageList::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragFrom_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The release point is stored first because `dropPosition` reads `pointerY_`. The drag is
    // ended before `move` runs, so whoever receives `orderChanged` finds `dragging()` false.
    pointerY_ = event->position().toPoint().y();
    const int from = *std::exchange(dragFrom_, std::nullopt);
    const int to = dropPosition();
    focusRow_ = to;
    setCursor(Qt::ArrowCursor);
    move(from, to);
    update();
    event->accept();
}

void ReorderablePageList::keyPressEvent(QKeyEvent* event)
{
    // The keyboard's way: arrows choose a row, Alt with an arrow carries it.
    const int count = static_cast<int>(order_.size());
    const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
    // Other keys go on to the base class, and so do the arrows during a drag: moving rows then
    // would leave `dragFrom_` pointing at a different page.
    if (step == 0 || dragFrom_) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int target = std::clamp(focusRow_ + step, 0, count - 1);
    if (event->modifiers() & Qt::AltModifier) {
        // The focus goes along with the carried row: Alt+Up on row 2 moves it to 1 and leaves the
        // focus there. At either end the target equals the current row, so `move` does nothing.
        move(focusRow_, target);
    }
    focusRow_ = target;
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureVisible(0, rowRect(focusRow_).center().y(), 0, rowHeight / 2);
            break;
        }
    }
    update();
    event->accept();
}

// The focus mark is painted only while the list has the focus, so gaining or losing it needs a
// repaint.
void ReorderablePageList::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void ReorderablePageList::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

ReaderReorderDialog::ReaderReorderDialog(int pageCount, const QWidget* context, QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-reorder-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.reorderPages"));
    list_ = new ReorderablePageList(pageCount);
    scroll_ = new QScrollArea();
    scroll_->setObjectName(QStringLiteral("reader-reorder-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the list take the viewport's width, while its fixed height still makes the area scroll
    // vertically.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list_);
    keepWindowHeightShare(scroll_, context, heightShare, 0, maxListHeight);
    setContent(scroll_, contentWidth);
    pageDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-reorder-cancel"), QStringLiteral("reader.cancel"),
                     [this] { finish(); });
    // `order()` returns a reference into the list widget; the answer is a copy, so it does not
    // depend on the widget's life.
    pageDialogAction(*this, AppButton::Variant::filled, QStringLiteral("reader-reorder-confirm"), QStringLiteral("reader.saveCopy"),
                     [this] { finish(QList<qint64>(list_->order())); });
}

ReaderSplitDialog::ReaderSplitDialog(int pageCount, int prefill, QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-split-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.splitPdf"));
    QVBoxLayout* column = nullptr;
    QWidget* content = pageDialogColumn(column);
    auto* hint = pageDialogText(QStringLiteral("reader.splitHint"), {{QStringLiteral("count"), pageCount}});
    hint->setObjectName(QStringLiteral("reader-split-hint"));
    column->addWidget(hint);
    field_ = new QLineEdit();
    field_->setObjectName(QStringLiteral("reader-split-field"));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    field_->setText(QString::number(prefill));
    auto* labeled = new LabeledField(field_, QStringLiteral("reader.splitAfter"), QStringLiteral("reader.rangeHint"));
    // The last page cannot be the cut, since nothing would follow it: ten pages allow 1 to 9.
    labeled->setHelpArgs({{QStringLiteral("max"), pageCount - 1}});
    column->addWidget(labeled);
    setContent(content, contentWidth);
    pageDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-split-cancel"), QStringLiteral("reader.cancel"),
                     [this] { finish(); });
    pageDialogAction(*this, AppButton::Variant::filled, QStringLiteral("reader-split-confirm"), QStringLiteral("reader.createTwoCopies"),
                     [this] { submit(); });
    setSubmitHandler([this] { submit(); });
}

// `toLongLong` reports failure for empty text, for "3a" and for a number too large for 64 bits,
// and the dialog then ends as if cancelled. A whole number outside the page range is still
// answered, so the caller has to check it.
void ReaderSplitDialog::submit()
{
    bool whole = false;
    const qint64 value = field_->text().trimmed().toLongLong(&whole);
    if (whole) {
        finish(value);
    } else {
        finish();
    }
}

QCoro::Task<std::optional<bool>> askReaderCompressMode(QWidget* context)
{
    co_return co_await showDialog<bool>(context, new ReaderCompressDialog());
}

QCoro::Task<std::optional<QString>> askReaderWatermark(QWidget* context)
{
    co_return co_await showDialog<QString>(context, new ReaderWatermarkDialog());
}

QCoro::Task<std::optional<ReaderRotateRequest>> askReaderRotation(QWidget* context, int pageCount)
{
    co_return co_await showDialog<ReaderRotateRequest>(context, new ReaderRotateDialog(pageCount));
}

// `context` serves twice: the dialog is shown over it, and the list's height follows its window.
QCoro::Task<std::optional<QList<qint64>>> askReaderPageOrder(QWidget* context, int pageCount)
{
    co_return co_await showDialog<QList<qint64>>(context, new ReaderReorderDialog(pageCount, context));
}

QCoro::Task<std::optional<qint64>> askReaderSplitPoint(QWidget* context, int pageCount, int prefill)
{
    co_return co_await showDialog<qint64>(context, new ReaderSplitDialog(pageCount, prefill));
}

} // namespace app
