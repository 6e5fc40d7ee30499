/*
 * Builds the application window: it takes ownership of the repository, language and account
 * objects, ties the repository's account gate to the account service, then hands references to
 * them to the pages through one context. The order of construction matters, because the context
 * refers to members set before it, the first page needs the context, and the menu bar needs the
 * navigator. Later changes arrive by signal, the language into the widget's locale and the account
 * into the repository.
 */
#include "palvex_pdf/ui/shell/palvex_pdf_app.h"

#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/app_information_dialog.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/reader_page_route_observer.h"
#include "palvex_pdf/core/timer_source.h"

#include <QApplication>
#include <QVBoxLayout>

namespace app {

// These are defined here because the header only forward-declares the types held by unique_ptr,
// and destroying them needs the complete types.
PalvexPdfApp::Account::Account() = default;
PalvexPdfApp::Account::Account(Account&&) noexcept = default;
PalvexPdfApp::Account& PalvexPdfApp::Account::operator=(Account&&) noexcept = default;
PalvexPdfApp::Account::~Account() = default;

PalvexPdfApp::PalvexPdfApp(std::unique_ptr<DocumentRepository> repository, std::unique_ptr<LanguageController> language,
                           Account account, channels::BinaryMessenger& messenger, DesktopMenuController& menu, QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), language_(std::move(language)), account_(std::move(account))
{
    setObjectName(QStringLiteral("palvexPdfApp"));
    // Runs before the first page is built, so that page already finds the repository with its
    // owner and active account set.
    followAccount();

    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        AppTheme::install(*application);
    }
    LanguageScope::install(this, language_.get());
    // The signal reports later changes only, so the starting locale is set by hand.
    setLocale(language_->locale());
    connect(language_.get(), &LanguageController::languageChanged, this, [this](const QLocale& locale) { setLocale(locale); });

    context_ = std::make_unique<AppContext>(AppContext({
        .repository = *repository_,
        .language = *language_,
        .messenger = messenger,
        .timers = TimerSource::system(),
        .accountService = account_.service.get(),
        .accountError = account_.error,
        .menu = &menu,
    }));

    navigator_ = new Navigator(new LibraryPage(*context_));
    navigator_->addObserver(readerPageRouteObserver());
    // The bar has both a Qt parent and a unique_ptr. The member is destroyed before the QWidget
    // base deletes its children, and a dying child leaves its parent's list, so it is deleted
    // once.
    menuBar_ = std::make_unique<DesktopMenuBar>(navigator_, DesktopMenuBar::Options{.controller = menu, .onAbout = [this] { showAbout(); }},
                                              this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(menuBar_.get());
}

PalvexPdfApp::~PalvexPdfApp() = default;

void PalvexPdfApp::followAccount()
{
    // Library changes always need an account; the owner recorded on this device decides which.
    repository_->setOwnerUnreadableReason(account_.ownerUnreadableReason);
    repository_->configureAccountAccess(true, account_.ownerId, account_.ownerUnreadable);
    VelmoraAccountService* service = account_.service.get();
    if (service != nullptr) {
        connect(service, &VelmoraAccountService::accountChanges, this, [this](const std::optional<VelmoraAccount>& current) {
            repository_->setActiveAccountId(current ? std::optional<QString>(current->id) : std::nullopt);
        });
    }
    // The connection above covers later changes; this read covers an account that is already
    // signed in. With no service or no account the active id becomes nullopt, which also clears
    // any earlier one.
    const std::optional<VelmoraAccount> current = service != nullptr ? service->currentAccount() : std::nullopt;
    repository_->setActiveAccountId(current ? std::optional<QString>(current->id) : std::nullopt);
}

void PalvexPdfApp::showAbout()
{
    showDialog<bool>(navigator_->currentPage(), new AppInformationDialog(context_->messenger(), context_->timers()));
}

} // namespace app
