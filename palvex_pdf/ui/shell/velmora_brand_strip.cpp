#include "palvex_pdf/ui/shell/velmora_brand_strip.h"

#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/pdf_velmora_horizontal_logo.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace app {

namespace {

constexpr int cornerRadius = 14;
// In a row, the logo keeps at least this much of the width however wide the actions are.
constexpr int minLogoWidthInRow = 160;

const QColor bandLightCyan(0x9B, 0xE7, 0xF8);
const QColor bandSkyBlue(0x44, 0xA6, 0xE9);
const QColor bandDeepBlue(0x1F, 0x45, 0x9A);
const QColor cellBorder(0xB9, 0xD8, 0xF5);

// The logo's tappable area: transparent, lit on hover and press, rounded corners.
class LogoButton final : public QAbstractButton {
public:
    explicit LogoButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("velmora-logo-home"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* logo = new PdfVelmoraHorizontalLogo(this);
        logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(logo);
        bindToolTip(this, QStringLiteral("vault.goHome"));
        setAccessibleName(QStringLiteral("PDF VELMORA"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse() && !isDown() && !hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, isDown() ? 56 : 32));
        painter.drawRoundedRect(rect(), cornerRadius, cornerRadius);
    }
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

// The white cell holding the actions in one row at their natural widths.
class ActionsCell final : public QWidget {
public:
    ActionsCell(const std::vector<QWidget*>& actions, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("velmora-brand-actions-cell"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        for (auto* action : actions) {
            layout->addWidget(action, 0, Qt::AlignVCenter);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(cellBorder, 1));
        painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.94)));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    }
};

} // namespace

VelmoraBrandStrip::VelmoraBrandStrip(const std::vector<QWidget*>& actions, std::function<void()> onLogoTap,
                                     QWidget* parent)
    : QWidget(parent), onLogoTap_(std::move(onLogoTap)), logo_(new LogoButton(this))
{
    setObjectName(QStringLiteral("velmora-brand-strip"));
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(logo_, &QAbstractButton::clicked, this, &VelmoraBrandStrip::logoTapped);
    if (!actions.empty()) {
        actionsBox_ = new QWidget(this);
        actionsBox_->setObjectName(QStringLiteral("velmora-brand-actions"));
        auto* layout = new QHBoxLayout(actionsBox_);
        layout->setContentsMargins(0, 0, 0, 0);
        cell_ = new ActionsCell(actions, nullptr);
        scaler_ = new ScaleToFitBox(cell_, Qt::AlignRight | Qt::AlignVCenter, actionsBox_);
        layout->addWidget(scaler_);
        // Actions change size (a language button appears once it finds its scope).
        cell_->installEventFilter(this);
    }
    arrange();
}

void VelmoraBrandStrip::logoTapped()
{
    if (onLogoTap_) {
        onLogoTap_();
    } else if (auto* navigator = Navigator::of(this)) {
        navigator->popUntilFirst();
    }
}

bool VelmoraBrandStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cell_ && event->type() == QEvent::Resize) {
        arrange();
    }
    return QWidget::eventFilter(watched, event);
}

// The actions' box draws through a native window of its own (ScaleToFitBox), which the window
// system moves on its own: what it covered before the move would otherwise stay on screen as a
// cut copy of the actions until something else repaints the band.
void VelmoraBrandStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
    update();
    if (scaler_ != nullptr) {
        scaler_->viewport()->update();
    }
}

// The arrangement is decided on the width of the centred content box (at most 1120), before the
// side padding: a strip of 599 stacks, one of 600 does not.
void VelmoraBrandStrip::arrange()
{
    const int boxWidth = std::min(width(), maxContentWidth);
    const QRect box((width() - boxWidth) / 2, 0, boxWidth, stripHeight);
    const QRect inner = box.adjusted(sidePadding, 0, -sidePadding, 0);
    stacked_ = actionsBox_ != nullptr && boxWidth < stackBelowWidth;
    const auto placeLogo = [&](const QRect& area) {
        const QSize size(std::clamp(std::min(area.width(), maxLogoSize.width()), 0, maxLogoSize.width()),
                         std::min(area.height(), maxLogoSize.height()));
        logo_->setGeometry(area.left(), area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
    };
    if (actionsBox_ == nullptr) {
        placeLogo(inner);
        return;
    }
    if (stacked_) {
        const QRect logoArea(inner.left(), 0, inner.width(), stripHeight - actionsHeight);
        placeLogo(logoArea);
        actionsBox_->setGeometry(inner.left(), logoArea.bottom() + 1, inner.width(), actionsHeight);
        return;
    }
    const int natural = cell_->sizeHint().width();
    const int actionsWidth = std::clamp(natural, 0, std::max(inner.width() - std::min(minLogoWidthInRow, inner.width() / 3), 0));
    placeLogo(QRect(inner.left(), 0, inner.width() - actionsWidth, stripHeight));
    actionsBox_->setGeometry(inner.right() + 1 - actionsWidth, (stripHeight - actionsHeight) / 2, actionsWidth,
                             actionsHeight);
}

void VelmoraBrandStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient band(0, 0, width(), 0);
    band.setColorAt(0.0, bandLightCyan);
    band.setColorAt(0.46, bandSkyBlue);
    band.setColorAt(1.0, bandDeepBlue);
    painter.fillRect(rect(), band);
}

} // namespace app
