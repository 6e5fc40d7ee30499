/*
 * Shows the account page as one column with a single visible card, and runs the account operations
 * behind it. card() derives the card from the state fields and refresh() rewrites the widgets from
 * them, so handlers change state first and refresh afterwards. Submitting and resending go through
 * perform(), which allows one action at a time and turns an exception into banner text. Loads,
 * sign-ins and reports from the service all meet in applyAccountChange(). Counters let late
 * answers be recognised and dropped, and a coroutine that touches the page after a wait first
 * checks that it still exists.
 */
#include "palvex_pdf/ui/account/velmora_account_page.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/ui/account/velmora_account_copy.h"
#include "palvex_pdf/ui/account/velmora_account_page_parts.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/banner.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/language_selector.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {
namespace {

using Code = VelmoraAccountErrorCode;

// The page's view of the service; the process's own service brings the vault preparation of a
// recovered password, which a service of another kind does not need.
VelmoraAccountServiceAccess accessFor(VelmoraAccountService& service)
{
    // qobject_cast gives null for a service of another class, which then gets an empty vault
    // branch.
    if (auto* backend = qobject_cast<BackendVelmoraAccountService*>(&service)) {
        return VelmoraAccountServiceAccess(*backend);
    }
    return {service, PrepareVaultBranch{}};
}

// Maps an error code to the key of its text. recoveryVerified matters for one code alone,
// vaultMigrationRequired, where the advice differs once a recovery code has been accepted. The
// switch has no default, so a compiler can warn when a new code lacks a case.
QString keyFor(Code code, bool recoveryVerified)
{
    switch (code) {
    case Code::signedOut:
        return QStringLiteral("signedOutError");
    case Code::emailVerificationRequired:
        return QStringLiteral("verificationRequired");
    case Code::invalidCredentials:
        return QStringLiteral("invalidCredentials");
    case Code::invalidRecoveryCode:
        return QStringLiteral("invalidRecoveryCode");
    case Code::passwordChangeUnconfirmed:
        return QStringLiteral("passwordChangeUnconfirmed");
    case Code::weakPassword:
        return QStringLiteral("weakPassword");
    case Code::alreadyRegistered:
        return QStringLiteral("alreadyRegistered");
    case Code::rateLimited:
        return QStringLiteral("rateLimited");
    case Code::invalidInput:
        return QStringLiteral("invalidInput");
    case Code::network:
        return QStringLiteral("networkError");
    case Code::backendUnavailable:
        return QStringLiteral("genericError");
    case Code::differentLibraryOwner:
        return QStringLiteral("differentLibraryOwner");
    case Code::libraryOwnerUnavailable:
        return QStringLiteral("libraryOwnerUnavailable");
    case Code::vaultCredentialUnavailable:
        return QStringLiteral("vaultCredentialUnavailable");
    case Code::legacyMigrationRequired:
        return QStringLiteral("legacyMigrationRequired");
    case Code::vaultMigrationRequired:
        // The recovered password was not set: the vault must first open where it works.
        return recoveryVerified ? QStringLiteral("recoveryVaultMustMigrate") : QStringLiteral("vaultMigrationRequired");
    }
    // Reached only by a value that has no case above.
    return QStringLiteral("genericError");
}

} // namespace

// Builds all the cards first and only then starts the load, because loadAccount() calls refresh()
// before its first wait and refresh() dereferences each card. Without a service access_ stays
// empty, no load starts and card() reports the page as unavailable.
VelmoraAccountPage::VelmoraAccountPage(const AppContext& context, Options options, QWidget* parent)
    : QWidget(parent), context_(context), options_(std::move(options)), service_(context.accountService())
{
    setObjectName(QStringLiteral("velmora_account_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The title is empty here; refresh() looks the bar up by its type and writes the title in the
    // current language.
    layout->addWidget(new VelmoraBrandAppBar({.title = QString(),
                                              .actions = {new LanguageSelector()},
                                              .showTitleRow = true,
                                              .titleRowHeight = 40,
                                              .onLogoTap = [this] { goHome(); }},
                                             this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("velmora_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QWidget();
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(24, 24, 24, 24);
    auto* column = new MaxWidthColumn(maxColumnWidth);
    column->content()->setObjectName(QStringLiteral("velmora_column"));
    QVBoxLayout* content = column->contentLayout();
    content->setSpacing(16);
    // Without this option settingsHeading_ is not created, which is why refresh() tests it for
    // null.
    if (options_.showSettings) {
        // The vault security card comes here, above the heading of the account.
        settingsHeading_ = accountHeading(TextRole::titleLarge, column->content());
        settingsHeading_->setObjectName(QStringLiteral("velmora_title"));
        content->addWidget(settingsHeading_);
    }
    subtitle_ = accountHeading(TextRole::titleMedium, column->content());
    subtitle_->setObjectName(QStringLiteral("velmora_subtitle"));
    content->addWidget(subtitle_);
    errorBanner_ = new Banner(QStringLiteral("error"), QString(), Banner::Tone::error, column->content());
    errorBanner_->setObjectName(QStringLiteral("velmora_error_banner"));
    errorBanner_->textLabel()->setObjectName(QStringLiteral("velmora_error_text"));
    content->addWidget(errorBanner_);
    infoBanner_ = new Banner(QStringLiteral("check"), QString(), Banner::Tone::neutral, column->content());
    infoBanner_->setObjectName(QStringLiteral("velmora_info_banner"));
    infoBanner_->textLabel()->setObjectName(QStringLiteral("velmora_info_text"));
    content->addWidget(infoBanner_);
    // The build methods return cards without a parent; here the column takes them over. All five
    // sit in the layout for good, and since a hidden widget takes no room in it, the one that
    // refresh() shows appears directly under the banners.
    for (OutlinedCard* card : {buildStatusCard(), buildRecovery(), buildProfile(), buildConfirmation(), buildCredentials()}) {
        card->setParent(column->content());
        content->addWidget(card);
    }
    outerLayout->addWidget(column);
    outerLayout->addStretch(1);
    scroll->setWidget(outer);
    layout->addWidget(scroll, 1);

    if (service_ != nullptr) {
        access_.emplace(accessFor(*service_));
        // Taken directly, not through applyAccountChange(), so that it does not count as a change.
        // It is the account that the load below sets out to check.
        account_ = access_->currentAccount();
        // Connected before the load starts, so a change reported during the load raises
        // accountVersion_ and outranks the load's answer. Naming the page as the context object
        // ends the connection when the page is destroyed.
        connect(&access_->accountChanges(), &VelmoraAccountService::accountChanges, this,
                [this](const std::optional<VelmoraAccount>& changed) { applyAccountChange(changed); });
        (void)loadAccount();
    }
    TextBinding::bind(this, [this] { refresh(); });
}

// Generations move on so that whatever the profile still loads for this page is dropped.
VelmoraAccountPage::~VelmoraAccountPage()
{
    ++avatarGeneration_;
    ++identityGeneration_;
}

QString VelmoraAccountPage::t(const QString& key) const { return VelmoraAccountCopy::of(this, key); }

// Picks the card by a fixed order of precedence; several states may hold at once and the first
// match wins. Recovery comes before the account, so a session that exists during recovery does not
// bring up the profile. The account comes before a pending confirmation, so with both set the
// profile shows.
VelmoraAccountPage::Card VelmoraAccountPage::card() const
{
    if (service_ == nullptr) {
        return Card::unavailable;
    }
    if (loading_) {
        return Card::loading;
    }
    if (signingOut_) {
        return Card::signingOut;
    }
    if (loadFailed_) {
        return Card::loadFailed;
    }
    if (recoveryEmail_) {
        return Card::recovery;
    }
    if (account_) {
        return Card::profile;
    }
    if (pendingConfirmationEmail_) {
        return Card::confirmation;
    }
    return Card::credentials;
}

// Runs one user action from start to finish. A call made while another action runs is dropped, not
// queued, so a double click submits once.
QCoro::Task<> VelmoraAccountPage::perform(Action action)
{
    if (busy_ || !access_) {
        co_return;
    }
    const QPointer<VelmoraAccountPage> self(this);
    // Qt moves the focus on to another widget when the focused one is disabled, as the refresh
    // below does to the fields. Clearing it first avoids that jump; focus outside this page is
    // left alone.
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    // Set before the refresh, so that the same pass disables the controls and starts the spinner.
    busy_ = true;
    errorMessage_.reset();
    infoMessage_.reset();
    refresh();
    std::exception_ptr failure;
    try {
        // Called inside the try, so an action that throws before returning its task is handled
        // like one that fails during the wait.
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (...) {
        // Kept for later because messageFor() reads members, and the page may no longer exist at
        // this point.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        errorMessage_ = messageFor(failure);
    }
    // Lowered on success and failure alike; otherwise the controls would stay disabled. The single
    // refresh that follows shows the message and the enabled controls together.
    busy_ = false;
    refresh();
}

// Rethrowing is how the type behind an exception_ptr is found out. The pointer must not be null,
// which std::rethrow_exception does not allow. Failures other than account exceptions get the
// general text.
QString VelmoraAccountPage::messageFor(const std::exception_ptr& failure) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const VelmoraAccountException& error) {
        // Both conditions count: a verified flag without a recovery address does not select the
        // recovery wording.
        return t(keyFor(error.code(), recoveryEmail_.has_value() && recoveryVerified_));
    } catch (...) {
        return t(QStringLiteral("genericError"));
    }
}

// Used at start-up and by the retry button. It does not go through perform(), so busy_ stays as it
// is and loading_ marks the wait instead.
QCoro::Task<> VelmoraAccountPage::loadAccount()
{
    if (!access_) {
        co_return;
    }
    const QPointer<VelmoraAccountPage> self(this);
    // Each load takes the next number. If load 1 is still waiting when a retry starts load 2, load
    // 1 finds 1 against 2 on its return and leaves without changing anything.
    const int generation = ++loadGeneration_;
    const int accountVersion = accountVersion_;
    loading_ = true;
    loadFailed_ = false;
    errorMessage_.reset();
    refresh();
    std::optional<VelmoraAccount> loaded;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<VelmoraAccount>> load =
            withinTimeLimit(context_.timers(), loadLimit, access_->loadCurrentAccount(), QStringLiteral("account load"));
        loaded = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest load may speak, and only for the account shown when it began: an account
    // that arrived meanwhile (a sign-in, a switch reported by the service) is newer than its answer.
    if (!self || generation != loadGeneration_) {
        // loading_ is left alone here, because the newer load has set it and will clear it.
        co_return;
    }
    // Cleared before the version test: this is the newest load, so no other would do it, and the
    // page would stay on the loading card.
    loading_ = false;
    if (accountVersion != accountVersion_) {
        refresh();
        co_return;
    }
    if (!failure) {
        loadFailed_ = false;
        applyAccountChange(loaded);
        if (!loaded) {
            // An empty answer without an exception may still have a reason, which the service
            // keeps as its last error. Wrapping it in an exception sends it through the same
            // mapping as a thrown one.
            if (const std::optional<Code> refused = service_->lastErrorCode()) {
                errorMessage_ = messageFor(std::make_exception_ptr(VelmoraAccountException(*refused)));
            }
        }
    } else {
        // The account is cleared after any failure, so an unconfirmed one is not left on screen.
        // This also drops its photo.
        applyAccountChange(std::nullopt);
        // Stays empty for a failure that is not an account exception. An empty optional equals
        // none of the three codes below, so such a failure ends on the load-failed card, which
        // offers a retry.
        std::optional<Code> code;
        try {
            std::rethrow_exception(failure);
        } catch (const VelmoraAccountException& error) {
            code = error.code();
        } catch (...) {
        }
        // A refused session is explained over the credentials card; anything else may pass.
        if (code == Code::signedOut || code == Code::differentLibraryOwner || code == Code::libraryOwnerUnavailable) {
            errorMessage_ = messageFor(failure);
        } else {
            loadFailed_ = true;
        }
    }
    // applyAccountChange() refreshed before the message or loadFailed_ was set, so a second pass
    // is needed to show them.
    refresh();
}

// The one place where an account is replaced after construction. It may be called with the account
// already shown, in which case the photo is kept.
void VelmoraAccountPage::applyAccountChange(const std::optional<VelmoraAccount>& changed)
{
    // Equal has_value() results leave two cases: both empty, which counts as the same, or both
    // set, so that account_ can be dereferenced for the comparison of ids.
    const bool sameId = changed.has_value() == account_.has_value() && (!changed || changed->id == account_->id);
    // Confirming the e-mail counts as a new identity although the id is the same. A changed
    // display name does not.
    const bool sameIdentity = sameId && (!changed || changed->emailConfirmed == account_->emailConfirmed);
    if (!sameIdentity) {
        legacyUpgradePending_ = false;
        // Raising both counters makes photo and identity work begun for the previous account out
        // of date, so its result cannot land on the new one.
        ++identityGeneration_;
        ++avatarGeneration_;
        avatarBytes_.reset();
    }
    // Raised even when the account is the same, because loadAccount() treats any report that
    // arrives during its wait as newer than its own answer.
    ++accountVersion_;
    account_ = changed;
    // Going from no account to no account counts as the same identity and skips the block above,
    // so leftover photo bytes are dropped here.
    if (!account_) {
        avatarBytes_.reset();
    }
    refresh();
}

// The page may go away with the pop, so callers must not rely on it afterwards; both calls in
// signUpOrIn() are its last step.
void VelmoraAccountPage::returnToHomeAfterAuthentication()
{
    if (Navigator* navigator = Navigator::of(this); navigator != nullptr && navigator->canPop()) {
        navigator->popUntilFirst();
    }
    // On a page that is the navigator's only route the profile stays; its photo loads with it.
}

// Without a callback the logo goes back to the first route. With one, this page alone is popped
// and the callback decides where to go next.
void VelmoraAccountPage::goHome()
{
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return;
    }
    if (!options_.onNavigateHome) {
        navigator->popUntilFirst();
        return;
    }
    // The page goes with the pop: what runs after the frame must not need it.
    const std::function<void()> onNavigateHome = options_.onNavigateHome;
    // If another route lies on top, a pop would remove that one instead, so nothing is popped and
    // only the callback runs.
    if (navigator->isCurrent(this)) {
        navigator->pop();
    }
    // Tied to the navigator and not to the page, which may already be gone when the next frame has
    // been drawn.
    afterNextFrame(navigator, onNavigateHome);
}

// One card serves four states: unavailable, loading, signing out and load failed. Its two buttons
// belong to the last, and refreshStatusCard() hides them in the others.
OutlinedCard* VelmoraAccountPage::buildStatusCard()
{
    statusCard_ = new OutlinedCard();
    statusCard_->setObjectName(QStringLiteral("velmora_status_card"));
    auto* column = centerCardColumn(statusCard_);
    const CenterCardHead head = addCenterCardHead(statusCard_, column, QStringLiteral("velmora_status"));
    statusIcon_ = head.icon;
    statusTitle_ = head.title;
    head.email->hide();
    statusDetail_ = head.detail;
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch(1);
    retry_ = new AppButton(AppButton::Variant::outlined, QString(), statusCard_);
    retry_->setObjectName(QStringLiteral("velmora_retry"));
    retry_->setIcon(AppIcons::icon(QStringLiteral("refresh"), AppTheme::current().colors().primary));
    connect(retry_, &QPushButton::clicked, this, [this] { (void)loadAccount(); });
    buttons->addWidget(retry_);
    loadFailedSignIn_ = new AppButton(AppButton::Variant::filled, QString(), statusCard_);
    loadFailedSignIn_->setObjectName(QStringLiteral("velmora_load_failed_sign_in"));
    loadFailedSignIn_->setIcon(AppIcons::icon(QStringLiteral("login"), AppTheme::current().colors().onPrimary));
    connect(loadFailedSignIn_, &QPushButton::clicked, this, [this] {
        // Dropping the flag is all it takes: the button is offered only without an account, so
        // card() moves on past the profile, normally to the credentials. The failed load is not
        // repeated.
        loadFailed_ = false;
        refresh();
    });
    buttons->addWidget(loadFailedSignIn_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return statusCard_;
}

// The least the profile needs until its own card is drawn: whose account this is.
OutlinedCard* VelmoraAccountPage::buildProfile()
{
    profile_ = new OutlinedCard();
    profile_->setObjectName(QStringLiteral("velmora_profile"));
    const CenterCardHead head = addCenterCardHead(profile_, centerCardColumn(profile_), QStringLiteral("velmora_profile"), QStringLiteral("person"));
    profileName_ = head.title;
    profileEmail_ = head.email;
    head.detail->hide();
    return profile_;
}

// Called only while one of the four status states is showing; the title starts as "loading" and
// the other states replace it.
void VelmoraAccountPage::refreshStatusCard(Card shown)
{
    const bool failed = shown == Card::loadFailed;
    QString title = QStringLiteral("loading");
    if (shown == Card::unavailable) {
        title = QStringLiteral("notReady");
    } else if (failed) {
        title = QStringLiteral("loadFailed");
    } else if (signingOut_) {
        title = QStringLiteral("signingOut");
    }
    // Drawn again on each call, so it follows the theme's current colour, and at the screen's
    // pixel ratio, so it stays sharp on dense displays.
    statusIcon_->setPixmap(AppIcons::pixmap(failed ? QStringLiteral("cloud_off") : QStringLiteral("person"), QSize(centerIconSize, centerIconSize),
                                            AppTheme::current().colors().primary, devicePixelRatioF()));
    statusTitle_->setText(t(title));
    setHeadLine(statusDetail_, shown == Card::unavailable ? t(QStringLiteral("notReadyDetail")) : QString());
    retry_->setText(t(QStringLiteral("retry")));
    retry_->setVisible(failed);
    retry_->setEnabled(!busy_);
    loadFailedSignIn_->setText(t(QStringLiteral("signIn")));
    // An account can be reported while the failure card is up, since loadFailed_ ranks above
    // account_ in card(). Then signing in makes no sense and only the retry remains.
    loadFailedSignIn_->setVisible(failed && !account_);
    loadFailedSignIn_->setEnabled(!busy_);
}

// Brings all the widgets in line with the state and is meant to be called after each change. It
// alters no account state, so an extra call does no harm; the one thing it remembers is the view
// that last received focus.
void VelmoraAccountPage::refresh()
{
    const Card shown = card();
    if (settingsHeading_ != nullptr) {
        settingsHeading_->setText(t(QStringLiteral("title")));
    }
    subtitle_->setText(t(QStringLiteral("subtitle")));
    if (auto* bar = findChild<VelmoraBrandAppBar*>(); bar != nullptr && bar->titleLabel() != nullptr) {
        bar->titleLabel()->setText(t(options_.showSettings ? QStringLiteral("settings") : QStringLiteral("title")));
    }
    errorBanner_->textLabel()->setText(errorMessage_.value_or(QString()));
    errorBanner_->setVisible(errorMessage_.has_value());
    infoBanner_->textLabel()->setText(infoMessage_.value_or(QString()));
    // An error outranks an information text. The text is kept, and shows once the error is
    // cleared.
    infoBanner_->setVisible(!errorMessage_ && infoMessage_);

    const bool statusShown = shown == Card::unavailable || shown == Card::loading || shown == Card::signingOut || shown == Card::loadFailed;
    statusCard_->setVisible(statusShown);
    if (statusShown) {
        refreshStatusCard(shown);
    }
    recovery_->setVisible(shown == Card::recovery);
    refreshRecovery();
    profile_->setVisible(shown == Card::profile);
    // Without an account the labels keep their old text, which is not seen because card() chooses
    // the profile only when account_ is set.
    if (account_) {
        setHeadLine(profileName_, account_->displayName.value_or(QString()));
        setHeadLine(profileEmail_, account_->email);
    }
    confirmation_->setVisible(shown == Card::confirmation);
    refreshConfirmation();
    credentials_->setVisible(shown == Card::credentials);
    refreshCredentials();

    // A card (or recovery step) that appears takes the keyboard where its first field is.
    const std::pair<Card, bool> view{shown, recoveryVerified_};
    // Focus goes to widgets on screen only: a page built before it is pushed waits to be shown.
    if (view != shownView_ && isVisible()) {
        // Remembered only when the page is visible, so the first refresh after it is shown still
        // counts as a new view and sets the focus. Later refreshes of the same view leave the
        // focus where the user put it. Going from {recovery, false} to {recovery, true} is a new
        // view and moves the focus from the code to the new password.
        shownView_ = view;
        if (shown == Card::credentials) {
            (signUpMode_ ? name_ : email_)->setFocus(Qt::OtherFocusReason);
        } else if (shown == Card::recovery) {
            (recoveryVerified_ ? recoveryPassword_ : recoveryCode_)->setFocus(Qt::OtherFocusReason);
        }
    }
}

} // namespace app
