#include "palvex_pdf/ui/vault/vault_lock_screen.h"

#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace app {

VaultLockScreen::VaultLockScreen(VaultPage& page, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vault-lock-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("vault-lock-icon"));
    icon->setPixmap(AppIcons::pixmap(QStringLiteral("lock"), QSize(48, 48), palette().color(QPalette::WindowText), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("vault-lock-title"));
    const bool creating = page.state().pinStage == detail::PinStage::create;
    bindText(title, creating ? QStringLiteral("vault.createPin") : QStringLiteral("vault.enterPin"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    if (const std::optional<QString>& message = page.state().pinMessage) {
        auto* note = new QLabel(this);
        note->setObjectName(QStringLiteral("vault-pin-message"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        note->setMaximumWidth(420);
        bindText(note, *message);
        layout->addWidget(note, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

} // namespace app
