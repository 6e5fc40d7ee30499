#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/kit/elided_label.h"

#include <QVBoxLayout>

namespace app {

VaultPage::VaultPage(const AppContext& /*context*/, VaultPageRequest request, QWidget* parent)
    : QWidget(parent), request_(std::move(request))
{
    setObjectName(QStringLiteral("vault-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    VelmoraBrandAppBar::Options bar;
    bar.title = app::tr(this, QStringLiteral("home.vault"));
    bar.showTitleRow = true;
    auto* appBar = new VelmoraBrandAppBar(std::move(bar), this);
    if (ElidedLabel* title = appBar->titleLabel()) {
        TextBinding::bind(title, [title] { title->setText(app::tr(title, QStringLiteral("home.vault"))); });
    }
    layout->addWidget(appBar);
    layout->addStretch(1);
}

} // namespace app
