// What the vault screen shows: the app bar and the one body its state calls for.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/ui/account/account_action.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/back_button.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/vault/vault_browser.h"
#include "palvex_pdf/ui/vault/vault_lock_screen.h"
#include "palvex_pdf/ui/vault/vault_privacy_cover.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace app {
namespace {

// Builds a parentless widget holding one centred, wrapped label bound to a text key; makeBody
// hands it on to the stack. The layout has to stay a QVBoxLayout, because makeBody casts it back
// to that type to put a retry button under the text.
QWidget* centredText(const QString& name, const QString& key)
{
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    auto* text = new QLabel(area);
    text->setObjectName(name);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    bindText(text, key);
    layout->addWidget(text, 0, Qt::AlignCenter);
    return area;
}

} // namespace

// Creates the fixed parts once: the bar with its buttons and an empty stack for the body. The
// stack gets its content from rebuild, which returns early while bodyStack_ is null, and
// refreshAppBar later only changes the visibility, enabled state and title height of what is made
// here.
void VaultPage::buildChrome()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    homeButton_ = new IconButton(QStringLiteral("home"));
    homeButton_->setObjectName(QStringLiteral("vault-reader-home"));
    bindToolTip(homeButton_, QStringLiteral("vault.goHome"));
    connect(homeButton_, &QToolButton::clicked, this, &VaultPage::goHome);
    lockButton_ = new IconButton(QStringLiteral("lock"));
    lockButton_->setObjectName(QStringLiteral("vault-lock-now"));
    bindToolTip(lockButton_, QStringLiteral("vault.lockNow"));
    connect(lockButton_, &QToolButton::clicked, this, [this] { lockVault(); });

    // The bar's callbacks hold a QPointer rather than a plain this. It turns null when the page is
    // destroyed, so a late call does nothing.
    const QPointer<VaultPage> self(this);
    AccountActionOptions account;
    account.onNavigateHome = [self] {
        if (self) {
            self->goHome();
        }
    };
    // A coroutine only because the option wants a task; nothing is awaited, so lockVault is called
    // before the task is handed back.
    account.beforeAccountAction = [self]() -> QCoro::Task<> {
        if (self) {
            self->lockVault();
        }
        co_return;
    };

    auto* back = new IconButton(QStringLiteral("arrow_back"));
    back->setObjectName(QStringLiteral("vault-reader-back"));
    back->setToolTip(BackButton::tooltipFor(context_.language().languageCode()));
    connect(back, &QToolButton::clicked, this, &VaultPage::returnToPreviousPage);
    backButton_ = back;

    VelmoraBrandAppBar::Options bar;
    bar.title = app::tr(this, QStringLiteral("home.vault"));
    bar.actions = {homeButton_, lockButton_, new AccountAction(context_, std::move(account))};
    bar.leading = back;
    bar.showTitleRow = true;
    bar.titleRowHeight = 48;
    bar.onLogoTap = [self] {
        if (self) {
            self->goHome();
        }
    };
    appBar_ = new VelmoraBrandAppBar(std::move(bar), this);
    appBar_->setObjectName(QStringLiteral("vault-app-bar"));
    // The bar may have no title label, so the binding is made only when there is one.
    if (ElidedLabel* title = appBar_->titleLabel()) {
        TextBinding::bind(title, [title] { title->setText(app::tr(title, QStringLiteral("home.vault"))); });
    }
    layout->addWidget(appBar_);

    auto* bodyHost = new QWidget(this);
    bodyStack_ = new QStackedLayout(bodyHost);
    // The stretch of 1 gives the body all the height the bar leaves over.
    layout->addWidget(bodyHost, 1);
}

// Derives the bar from the current state on each rebuild, even when the body itself is kept.
void VaultPage::refreshAppBar()
{
    const detail::VaultPageState& s = state_;
    const bool accessible = context_.repository().isAccessible();
    const bool unlockedInFront = accessible && s.vault->isUnlocked() && s.foreground;
    homeButton_->setVisible(unlockedInFront);
    lockButton_->setVisible(unlockedInFront);
    const Navigator* navigator = Navigator::of(this);
    // An open document or folder is a step back inside the vault, so the button shows even when
    // the navigator has nothing to pop. At the top level with an empty route stack it is hidden.
    const bool canGoBack = s.openDocument || s.currentFolderId || (navigator != nullptr && navigator->canPop());
    backButton_->setVisible(accessible && canGoBack);
    backButton_->setEnabled(readGateOpen());
    // The vault's heading takes a taller title row than the lock screen's.
    const bool browserShown = unlockedInFront && s.vaultConfigured && !(s.openDocument && s.openBytes);
    appBar_->setTitleRowHeight(browserShown ? 48 : 40);
}

// Picks the one body for the state, in order of precedence: library access, foreground,
// configuration, then the lock. Since the foreground test precedes the unlocked one, an unlocked
// vault in the background yields a blank area and not its browser.
QWidget* VaultPage::makeBody()
{
    const detail::VaultPageState& s = state_;
    if (!context_.repository().isAccessible()) {
        return centredText(QStringLiteral("vault-library-locked"), QStringLiteral("account.libraryLocked"));
    }
    if (!s.foreground) {
        auto* away = new QWidget;
        away->setObjectName(QStringLiteral("vault-away"));
        away->setAttribute(Qt::WA_StyledBackground, true);
        // The id selector limits the colour to this widget, and name() leaves out the alpha part,
        // so the fill is opaque.
        away->setStyleSheet(QStringLiteral("#vault-away { background-color: %1; }").arg(QColor::fromRgba(VaultPrivacyCover::color).name()));
        return away;
    }
    // This tests whether the optional holds an answer, not what the answer is. Empty means not yet
    // known and shows the retry or the spinner; a held false means known to have no vault and goes
    // on to the checks below.
    if (!s.vaultConfigured) {
        if (s.configurationFailed) {
            auto* failed = centredText(QStringLiteral("vault-open-failed"), QStringLiteral("vault.openFailed"));
            auto* retry = new AppButton(AppButton::Variant::filled, app::tr(this, QStringLiteral("common.retry")));
            retry->setObjectName(QStringLiteral("vault-open-retry"));
            connect(retry, &QPushButton::clicked, this, &VaultPage::reloadConfiguration);
            static_cast<QVBoxLayout*>(failed->layout())->addWidget(retry, 0, Qt::AlignHCenter);
            return failed;
        }
        auto* loading = new QWidget;
        auto* layout = new QVBoxLayout(loading);
        auto* spinner = new CircularSpinner(32, 3.0);
        spinner->setObjectName(QStringLiteral("vault-loading"));
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        return loading;
    }
    if (s.vault->isUnlocked()) {
        forgetVanishedFolder();
        // The private reader takes the open document's place here.
        return new VaultBrowser(*this);
    }
    if (showsLockScreen()) {
        return new VaultLockScreen(*this);
    }
    return makeAccountWaitingScreen();
}

// A configured vault gets the lock screen whenever it is locked. With none configured, it appears
// if there is no accountStart, or once newAccountVaultConfirmed is set; otherwise makeBody falls
// through to the account waiting screen. For example, a held false with accountStart set gives
// false until confirmCreateNewVault sets the flag.
bool VaultPage::showsLockScreen() const
{
    const detail::VaultPageState& s = state_;
    return context_.repository().isAccessible() && s.foreground && s.vaultConfigured && !s.vault->isUnlocked() &&
           (*s.vaultConfigured || !s.accountStart || s.newAccountVaultConfirmed);
}

// Brings the bar, the cover and the body in line with state_. Methods here change the state first
// and then call this, since the body is chosen from the state at the time of the call.
void VaultPage::rebuild()
{
    if (disposed_ || bodyStack_ == nullptr) {
        return;
    }
    refreshAppBar();
    if (cover_) {
        cover_->setLocked(!state_.vault->isUnlocked());
    }
    // The lock screen changes in place: a new one per typed character would take the field's
    // focus and cursor away.
    if (auto* lockScreen = qobject_cast<VaultLockScreen*>(body_.data()); lockScreen != nullptr && showsLockScreen()) {
        lockScreen->refresh();
        return;
    }
    QWidget* next = makeBody();
    // The new body becomes current before the old one leaves, so the stack is not empty in
    // between. The old one goes through deleteLater because the call may come from a signal of a
    // widget inside it.
    bodyStack_->addWidget(next);
    bodyStack_->setCurrentWidget(next);
    if (body_) {
        bodyStack_->removeWidget(body_);
        body_->deleteLater();
    }
    body_ = next;
    // Comes after the swap, so any offer is made over the new body. It is reached on every full
    // rebuild while unlocked, folder changes included.
    if (state_.vault->isUnlocked()) {
        maybeOfferInitialPinChange();
    }
}

} // namespace app
