#include "palvex_pdf/ui/vault/vault_browser.h"

#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace app {

VaultBrowser::VaultBrowser(VaultPage& page, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vault-browser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    const std::optional<QString>& folderId = page.state().currentFolderId;
    int shown = 0;
    for (const VaultDocument& document : page.vault().documents()) {
        shown += document.folderId == folderId ? 1 : 0;
    }
    for (const VaultFolder& folder : page.vault().folders()) {
        shown += folder.parentId == folderId ? 1 : 0;
    }
    if (shown == 0) {
        auto* empty = new QLabel(this);
        empty->setObjectName(QStringLiteral("vault-folder-empty"));
        bindText(empty, QStringLiteral("vault.folderEmpty"));
        layout->addWidget(empty, 0, Qt::AlignCenter);
    }
    if (const std::optional<QString>& status = page.state().syncStatus) {
        auto* line = new QLabel(this);
        line->setObjectName(QStringLiteral("vault-sync-status"));
        line->setWordWrap(true);
        bindText(line, *status);
        layout->addWidget(line, 0, Qt::AlignHCenter | Qt::AlignBottom);
    }
}

} // namespace app
