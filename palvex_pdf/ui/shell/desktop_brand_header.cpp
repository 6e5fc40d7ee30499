/*
 * Builds a fixed-height header around one brand strip; the single-action constructor wraps its
 * action in a list and delegates to the other.
 */
#include "palvex_pdf/ui/shell/desktop_brand_header.h"

#include "palvex_pdf/ui/shell/velmora_brand_strip.h"

#include <QVBoxLayout>

namespace app {

DesktopBrandHeader::DesktopBrandHeader(QWidget* action, std::function<void()> onLogoTap, QWidget* parent)
    : DesktopBrandHeader(std::vector<QWidget*>{action}, std::move(onLogoTap), parent)
{
}

DesktopBrandHeader::DesktopBrandHeader(const std::vector<QWidget*>& actions, std::function<void()> onLogoTap, QWidget* parent)
    : QWidget(parent), strip_(new VelmoraBrandStrip(actions, std::move(onLogoTap)))
{
    setObjectName(QStringLiteral("reader-brand-header"));
    setFixedHeight(headerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    // Leaves the strip 138 - 12 = 126 pixels.
    layout->setContentsMargins(0, 6, 0, 6);
    // Adding the strip also makes the header its parent, and so its owner.
    layout->addWidget(strip_);
}

} // namespace app
