/*
 * Shows a box over a PDF page that the user moves, resizes, confirms or cancels. box_ is kept in
 * page units and screenBox() scales it to the widget, so showing the page at another size leaves
 * it unchanged. A pointer step goes from a grip through dragBox() or dragHandle() to change(),
 * which bounds the box with keepOnPage(), redraws and tells the host. Subclasses decide the
 * bounds, the ratio, the painting and when editing or confirming is allowed. confirm() marks the
 * editor as applying while the host's task runs and shows the banner if it throws.
 */
#include "palvex_pdf/ui/reader/pdf_inline_placement.h"

#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/pdf_inline_placement_geometry.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace app {

namespace {

namespace geometry = placement_geometry;

// A part of the editor that the pointer drags (the box or the handle): it reports each movement
// of a drag that started on it, in logical pixels since the last one.
class PlacementGrip final : public QWidget {
public:
    using Paint = std::function<void(QPainter&, QSizeF)>;
    using Drag = std::function<void(QPointF)>;

    // Both callables capture the editor, which is the parent and deletes the grip, so the captured
    // pointer stays valid while the grip exists.
    PlacementGrip(QWidget* parent, Paint paint, Drag drag) : QWidget(parent), paint_(std::move(paint)), drag_(std::move(drag)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QSizeF(size()));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            // Global coordinates, because the grip moves under the pointer during the drag and
            // local ones would shift with it.
            last_ = event->globalPosition();
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (last_ && (event->buttons() & Qt::LeftButton) != 0) {
            const QPointF now = event->globalPosition();
            const QPointF delta = now - *last_;
            // Advances even when the editor refuses or bounds the step. A box stopped at the
            // page's edge therefore moves back as soon as the pointer turns, however far past the
            // edge it went.
            last_ = now;
            // The editor may rebuild under the drag; the step goes on with it.
            const Drag drag = drag_;
            drag(delta);
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        last_.reset();
        event->accept();
    }

private:
    Paint paint_;
    Drag drag_;
    std::optional<QPointF> last_;
};

// The floating bar's surface with its shadow (elevation 3).
class PlacementBar final : public QWidget {
public:
    explicit PlacementBar(QWidget* parent) : QWidget(parent)
    {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 70));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::current().colors().surface);
        // 22 is half the bar's height of 44, which makes its ends round.
        painter.drawRoundedRect(QRectF(rect()), 22, 22);
    }
};

// The error banner's rounded surface.
class PlacementBanner final : public QWidget {
public:
    explicit PlacementBanner(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const ColorScheme& colors = AppTheme::current().colors();
        // A scheme without a container colour falls back to the plain error colour; the
        // constructor picks the text colour in the same way, by its own test.
        painter.setBrush(colors.errorContainer.isValid() ? colors.errorContainer : colors.error);
        painter.drawRoundedRect(QRectF(rect()), radius::small, radius::small);
    }
};

void paintHandle(QPainter& painter, QSizeF size, qreal devicePixelRatio)
{
    const ColorScheme& colors = AppTheme::current().colors();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.primary);
    painter.drawRoundedRect(QRectF(QPointF(), size), 6, 6);
    const QSize icon(18, 18);
    painter.drawPixmap(QPointF((size.width() - icon.width()) / 2, (size.height() - icon.height()) / 2),
                       AppIcons::pixmap(QStringLiteral("open_in_full"), icon, colors.onPrimary, devicePixelRatio));
}

// Rounds the edges and not the size, so each edge stays within half a pixel of its true place:
// 10.4 to 20.6 becomes 10 to 21, a width of 11. The minimum of 1 keeps a tiny box from vanishing.
QRect aligned(const QRectF& rect)
{
    const int left = qRound(rect.left());
    const int top = qRound(rect.top());
    return {left, top, std::max(qRound(rect.right()) - left, 1), std::max(qRound(rect.bottom()) - top, 1)};
}

} // namespace

// Does not call refresh(), since the subclass's overrides are not in place yet; the subclass sets
// the first box and refreshes. The grips' lambdas reach paintBox() only when painting or dragging
// happens later. Texts are read from host_, as the parameter has been moved from.
PdfInlinePlacement::PdfInlinePlacement(const QString& key, QSizeF page, PdfInlinePlacementHost host, QWidget* parent)
    : QWidget(parent), page_(page), host_(std::move(host)),
      boxWidget_(new PlacementGrip(
          this, [this](QPainter& painter, QSizeF size) { paintBox(painter, size); }, [this](QPointF delta) { dragBox(delta); })),
      handle_(new PlacementGrip(
          this, [this](QPainter& painter, QSizeF size) { paintHandle(painter, size, devicePixelRatioF()); },
          [this](QPointF delta) { dragHandle(delta); })),
      bar_(new PlacementBar(this)), confirm_(new IconButton(QStringLiteral("check"), bar_)),
      cancel_(new IconButton(QStringLiteral("close"), bar_)), spinner_(new CircularSpinner(18, 2.0, confirm_)),
      banner_(new PlacementBanner(this)), bannerText_(new QLabel(host_.errorText, banner_))
{
    setObjectName(key + QStringLiteral("-placement"));
    boxWidget_->setObjectName(key + QStringLiteral("-preview"));
    boxWidget_->setCursor(Qt::SizeAllCursor);
    boxWidget_->setAccessibleName(host_.moveLabel);
    handle_->setObjectName(key + QStringLiteral("-resize"));
    handle_->setFixedSize(static_cast<int>(geometry::handleSize), static_cast<int>(geometry::handleSize));
    handle_->setCursor(Qt::SizeFDiagCursor);
    handle_->setToolTip(host_.resizeLabel);
    handle_->setAccessibleName(host_.resizeLabel);

    bar_->setFixedSize(static_cast<int>(geometry::barWidth), 44);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(12, 2, 12, 2);
    row->setSpacing(8);
    confirm_->setObjectName(key + QStringLiteral("-confirm"));
    confirm_->setToolTip(host_.confirmLabel);
    confirm_->setAccessibleName(host_.confirmLabel);
    cancel_->setObjectName(key + QStringLiteral("-cancel"));
    cancel_->setToolTip(host_.cancelLabel);
    cancel_->setAccessibleName(host_.cancelLabel);
    row->addWidget(confirm_);
    row->addWidget(cancel_);
    spinner_->setObjectName(key + QStringLiteral("-confirm-progress"));
    spinner_->move((confirm_->width() - spinner_->width()) / 2, (confirm_->height() - spinner_->height()) / 2);
    spinner_->hide();
    connect(confirm_, &QAbstractButton::clicked, this, [this] { confirm(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (!applying_ && host_.onCancel) {
            // The host may delete this editor from inside the callback, so a copy keeps the
            // callable alive while it runs.
            const auto cancel = host_.onCancel;
            cancel();
        }
    });

    banner_->setObjectName(key + QStringLiteral("-error"));
    banner_->setFixedSize(static_cast<int>(geometry::bannerWidth), static_cast<int>(geometry::bannerHeight));
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(12, 4, 12, 4);
    bannerText_->setWordWrap(true);
    bannerText_->setFont(AppTheme::font(TextRole::bodySmall));
    const ColorScheme& colors = AppTheme::current().colors();
    bannerText_->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(colors.onErrorContainer.isValid() ? colors.onErrorContainer : colors.onError)));
    bannerLayout->addWidget(bannerText_);
    banner_->hide();
}

PdfInlinePlacement::~PdfInlinePlacement() = default;

QAbstractButton* PdfInlinePlacement::confirmButton() const { return confirm_; }
QAbstractButton* PdfInlinePlacement::cancelButton() const { return cancel_; }
QWidget* PdfInlinePlacement::confirmSpinner() const { return spinner_; }

// A page of 600x800 shown at 900x1200 has the scale 1.5, so a box from (100, 100) to (300, 200)
// appears from (150, 150) to (450, 300). A page without a size gives an empty rectangle instead of
// a division by zero.
QRectF PdfInlinePlacement::screenBox() const
{
    if (page_.width() <= 0 || page_.height() <= 0) {
        return {};
    }
    const double sx = width() / page_.width();
    const double sy = height() / page_.height();
    return QRectF(QPointF(box_.left() * sx, box_.top() * sy), QPointF(box_.right() * sx, box_.bottom() * sy));
}

// The inverse of screenBox()'s scale: at 1.5, 15 pixels are 10 page units. The widget's width and
// height must not be zero, which both drag methods check first.
QPointF PdfInlinePlacement::toPageUnits(QPointF pixels) const
{
    return {pixels.x() * page_.width() / width(), pixels.y() * page_.height() / height()};
}

// Stores the box as it is, with no bounding, redrawing or call to the host; those are up to the
// caller.
void PdfInlinePlacement::setBox(const QRectF& box)
{
    box_ = box;
}

// The path for edits that the host should hear of. A step that the bounds cancel entirely changes
// nothing and makes no call; a real change also takes away the banner of an earlier failed
// confirm.
void PdfInlinePlacement::change(const QRectF& box)
{
    const QRectF kept = keepOnPage(box);
    if (geometry::sameBox(kept, box_)) {
        return;
    }
    box_ = kept;
    applyFailed_ = false;
    refresh();
    tellHost();
}

void PdfInlinePlacement::tellHost()
{
    if (host_.onChanged) {
        const auto changed = host_.onChanged;
        changed(box_);
    }
}

void PdfInlinePlacement::dragBox(QPointF pixels)
{
    if (canEdit() && width() > 0 && height() > 0) {
        change(moved(box_, toPageUnits(pixels)));
    }
}

void PdfInlinePlacement::dragHandle(QPointF pixels)
{
    if (canEdit() && width() > 0 && height() > 0) {
        // The ratio comes from the subclass, so the handle scales the box without distorting what
        // it shows.
        change(placement_geometry::resizeKeepingRatio(box_, toPageUnits(pixels), ratio(), page_));
    }
}

QCoro::Task<> PdfInlinePlacement::confirm()
{
    if (!canConfirm() || !host_.onConfirm) {
        co_return;
    }
    applying_ = true;
    applyFailed_ = false;
    refresh();
    // The box and the callback are copied as well: the host may close the editor during the wait,
    // and the coroutine must not depend on members then.
    const QPointer<PdfInlinePlacement> self(this);
    const QRectF chosen = box_;
    const auto onConfirm = host_.onConfirm;
    bool failed = false;
    try {
        co_await onConfirm(chosen);
    } catch (...) {
        // Whatever was thrown, the banner shows the host's fixed error text and not the
        // exception's own message.
        failed = true;
    }
    if (self) {
        applyFailed_ = failed;
        // Cleared before refresh(), which reads it for the buttons, the icon and the ring.
        applying_ = false;
        refresh();
    }
}

// Derives visibility, button states and positions from the members, so it must follow each change
// to them. Without a page or widget size the parts are hidden and nothing is placed.
void PdfInlinePlacement::refresh()
{
    const bool shown = page_.width() > 0 && page_.height() > 0 && width() > 0 && height() > 0;
    for (QWidget* part : {boxWidget_, handle_, bar_}) {
        part->setVisible(shown);
    }
    banner_->setVisible(shown && applyFailed_);
    confirm_->setEnabled(canConfirm());
    cancel_->setEnabled(!applying_);
    confirm_->setIcon(applying_ ? QIcon() : AppIcons::icon(QStringLiteral("check")));
    spinner_->setVisible(applying_);
    if (!shown) {
        return;
    }
    const QRectF screen = screenBox();
    const QSizeF area(size());
    boxWidget_->setGeometry(aligned(screen));
    handle_->move(geometry::handlePosition(screen, area).toPoint());
    bar_->move(geometry::barPosition(screen, area).toPoint());
    banner_->move(geometry::bannerPosition(screen, area).toPoint());
    // A geometry that stays the same triggers no repaint, yet the content may have changed, as
    // when a picture has just been loaded.
    boxWidget_->update();
    // The part raised last lies on top: the banner covers the handle, the handle the bar, and all
    // three the box, wherever they overlap near the page's edges.
    bar_->raise();
    handle_->raise();
    banner_->raise();
}

void PdfInlinePlacement::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the screen positions are worked out again; box_ stays as it is and the host is not
    // called.
    refresh();
}

} // namespace app
