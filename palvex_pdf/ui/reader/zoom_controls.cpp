/*
 * Shows a zoom as a whole percentage between two buttons and forwards their clicks to callbacks
 * supplied by the host. setZoom replaces the value and both callbacks together, sets the enabled
 * states and calls applyTexts, which derives the visible text and the spoken value from the same
 * stored number. The label keeps its spoken value apart from its text, and an accessibility
 * interface installed through a factory hands that value out on request.
 */
#include "palvex_pdf/ui/reader/zoom_controls.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>

#include <cmath>

namespace app {

namespace {

constexpr int kZoomGap = 2;

class AccessibleValueLabelInterface final : public QAccessibleWidget {
public:
    explicit AccessibleValueLabelInterface(AccessibleValueLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    // Only the value and the name are answered from the label itself; any other kind of text falls
    // through to QAccessibleWidget. The cast holds because the factory builds this interface only
    // for an AccessibleValueLabel.
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const AccessibleValueLabel*>(widget());
        if (t == QAccessible::Value) {
            return label->accessibleValue();
        }
        if (t == QAccessible::Name) {
            return label->accessibleName();
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt offers each installed factory the class names of an object from its own class upwards, so the
// namespace must be part of the compared name. A null result lets Qt go on to other factories.
QAccessibleInterface* accessibleValueLabelFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("app::AccessibleValueLabel") && object != nullptr && object->isWidgetType()) {
        return new AccessibleValueLabelInterface(static_cast<AccessibleValueLabel*>(object));
    }
    return nullptr;
}

IconButton* makeZoomButton(const QString& icon, const QString& tooltipKey, QWidget* parent)
{
    auto* button = new IconButton(icon, parent);
    button->setFixedSize(ZoomControls::kButtonSide, ZoomControls::kButtonSide);
    button->setIconSize(QSize(20, 20));
    button->setContentsMargins(0, 0, 0, 0);
    bindToolTip(button, tooltipKey);
    return button;
}

} // namespace

AccessibleValueLabel::AccessibleValueLabel(QWidget* parent) : QLabel(parent)
{
    // A function-local static runs its initialiser once per process, so building more labels does
    // not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleValueLabelFactory);
        return true;
    }();
    (void)installed;
}

void AccessibleValueLabel::setAccessibleValue(const QString& value)
{
    // An equal value sends no event, so a refresh that changes nothing is not announced again.
    if (value_ == value) {
        return;
    }
    // Stored before the event goes out, since a listener may answer it by asking for the value at
    // once.
    value_ = value;
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
}

ZoomControls::ZoomControls(std::optional<double> zoomPercent, std::function<void()> onZoomOut, std::function<void()> onZoomIn,
                           QWidget* parent)
    : QWidget(parent), zoomOut_(makeZoomButton(QStringLiteral("zoom_out"), QStringLiteral("zoom.out"), this)),
      percent_(new AccessibleValueLabel(this)), zoomIn_(makeZoomButton(QStringLiteral("zoom_in"), QStringLiteral("zoom.in"), this))
{
    setObjectName(QStringLiteral("zoom-controls"));
    zoomOut_->setObjectName(QStringLiteral("zoom-controls-out"));
    zoomIn_->setObjectName(QStringLiteral("zoom-controls-in"));
    percent_->setObjectName(QStringLiteral("zoom-controls-percent"));
    QFont font = percent_->font();
    font.setPixelSize(12);
    font.setBold(true);
    percent_->setFont(font);
    percent_->setAlignment(Qt::AlignCenter);
    percent_->setWordWrap(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kZoomGap);
    row->addWidget(zoomOut_);
    row->addWidget(percent_);
    row->addWidget(zoomIn_);
    // The callback is looked up at the time of the click, so setZoom can swap it without
    // reconnecting the button.
    connect(zoomOut_, &QAbstractButton::clicked, this, [this] {
        if (onZoomOut_) {
            onZoomOut_();
        }
    });
    connect(zoomIn_, &QAbstractButton::clicked, this, [this] {
        if (onZoomIn_) {
            onZoomIn_();
        }
    });
    TextBinding::bind(percent_, [this] { applyTexts(); });
    setZoom(zoomPercent, std::move(onZoomOut), std::move(onZoomIn));
}

std::optional<int> ZoomControls::shownPercent(std::optional<double> zoomPercent)
{
    // The upper bound keeps the rounded number within int, where the cast would otherwise be
    // undefined. For example 66.5 gives 67, while NaN, 0 and a missing zoom give no percentage.
    if (!zoomPercent || !std::isfinite(*zoomPercent) || *zoomPercent <= 0 || *zoomPercent > 1e9) {
        return std::nullopt;
    }
    // std::round takes halves away from zero.
    return static_cast<int>(std::round(*zoomPercent));
}

void ZoomControls::setZoom(std::optional<double> zoomPercent, std::function<void()> onZoomOut, std::function<void()> onZoomIn)
{
    zoomPercent_ = zoomPercent;
    onZoomOut_ = std::move(onZoomOut);
    onZoomIn_ = std::move(onZoomIn);
    // A button needs both a showable zoom and its own callback: with 100 and only onZoomIn given,
    // zoom-in is enabled and zoom-out is not.
    const bool known = shownPercent(zoomPercent_).has_value();
    zoomOut_->setEnabled(known && static_cast<bool>(onZoomOut_));
    zoomIn_->setEnabled(known && static_cast<bool>(onZoomIn_));
    applyTexts();
}

QString ZoomControls::spokenValue() const
{
    const std::optional<int> p = shownPercent(zoomPercent_);
    if (!p) {
        return app::tr(this, QStringLiteral("zoom.unavailable"));
    }
    return app::trArgs(this, QStringLiteral("zoom.percent"), {{QStringLiteral("percent"), QString::number(*p)}});
}

void ZoomControls::applyTexts()
{
    // Works from zoomPercent_ alone, so it can run again for new texts without a new zoom. An
    // unknown zoom shows a dash, while the spoken value uses words.
    const std::optional<int> p = shownPercent(zoomPercent_);
    percent_->setText(p ? QString::number(*p) + QStringLiteral(" %") : QStringLiteral("— %"));
    percent_->setAccessibleName(app::tr(this, QStringLiteral("zoom.current")));
    percent_->setAccessibleValue(spokenValue());
}

} // namespace app
