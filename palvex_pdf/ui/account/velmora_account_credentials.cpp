// The account page's credentials card (sign-in and sign-up), its confirmation card and the
// forgotten-e-mail help.
#include "palvex_pdf/account/velmora_password_policy.h"
#include "palvex_pdf/ui/account/velmora_account_copy.h"
#include "palvex_pdf/ui/account/velmora_account_page.h"
#include "palvex_pdf/ui/account/velmora_account_page_parts.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpression>

namespace app {
namespace {

// The button starts without a label; refreshCredentials() or refreshConfirmation() sets it, so the
// text can follow a change of language.
AppButton* textButton(const QString& name, QWidget* parent)
{
    auto* button = new AppButton(AppButton::Variant::text, QString(), parent);
    button->setObjectName(name);
    return button;
}

} // namespace

// Builds the widgets once and leaves their texts empty; refreshCredentials() fills them and
// decides which are visible. Sign-in and sign-up share this card, so the name and repeat fields
// exist in both modes and are merely hidden for sign-in. The card has no parent yet: the
// constructor supplies one, and has to call this before the first refresh(), which dereferences
// the widgets made here.
OutlinedCard* VelmoraAccountPage::buildCredentials()
{
    credentials_ = new OutlinedCard();
    credentials_->setObjectName(QStringLiteral("velmora_credentials"));
    auto* column = centerCardColumn(credentials_);
    credentialsTitle_ = formText(TextRole::titleLarge, credentials_);
    credentialsTitle_->setObjectName(QStringLiteral("velmora_credentials_title"));
    column->addWidget(credentialsTitle_);
    credentialsIntro_ = formText(TextRole::bodyMedium, credentials_);
    credentialsIntro_->setObjectName(QStringLiteral("velmora_credentials_intro"));
    column->addWidget(credentialsIntro_);

    name_ = namedEditor(QStringLiteral("velmora_name"), credentials_);
    nameField_ = accountField(name_, QStringLiteral("name"), {}, credentials_, &VelmoraAccountCopy::of);
    column->addWidget(nameField_);
    email_ = namedEditor(QStringLiteral("velmora_email"), credentials_);
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    emailField_ = accountField(email_, QStringLiteral("email"), {}, credentials_, &VelmoraAccountCopy::of);
    column->addWidget(emailField_);
    password_ = namedEditor(QStringLiteral("velmora_password"), credentials_);
    makeSecret(password_);
    passwordEye_ = password_->addAction(QIcon(), QLineEdit::TrailingPosition);
    passwordEye_->setObjectName(QStringLiteral("velmora_password_visibility"));
    // The handler flips the flag and leaves the echo mode and icon to refreshCredentials(). The
    // flag concerns password_ alone; the repeat editor keeps the echo mode it was built with.
    connect(passwordEye_, &QAction::triggered, this, [this] {
        passwordVisible_ = !passwordVisible_;
        refresh();
    });
    passwordField_ = accountField(password_, QStringLiteral("password"), {}, credentials_, &VelmoraAccountCopy::of);
    column->addWidget(passwordField_);
    passwordRepeat_ = namedEditor(QStringLiteral("velmora_password_repeat"), credentials_);
    makeSecret(passwordRepeat_);
    repeatField_ = accountField(passwordRepeat_, QStringLiteral("repeatPassword"), {}, credentials_, &VelmoraAccountCopy::of);
    column->addWidget(repeatField_);
    // Enter in any field submits, as the button does.
    for (QLineEdit* editor : {name_, email_, password_, passwordRepeat_}) {
        connect(editor, &QLineEdit::returnPressed, this, [this] { submitCredentials(); });
    }

    submit_ = new AppButton(AppButton::Variant::filled, QString(), credentials_);
    submit_->setObjectName(QStringLiteral("velmora_submit"));
    // Kept as a member because refreshCredentials() hands button and spinner together to
    // showButtonSpinner() when busy_ changes.
    submitSpinner_ = addButtonSpinner(submit_);
    connect(submit_, &QPushButton::clicked, this, [this] { submitCredentials(); });
    column->addWidget(submit_);
    modeToggle_ = textButton(QStringLiteral("velmora_mode_toggle"), credentials_);
    connect(modeToggle_, &QPushButton::clicked, this, [this] { toggleSignUpMode(); });
    column->addWidget(modeToggle_, 0, Qt::AlignHCenter);
    legacyDetail_ = formText(TextRole::bodySmall, credentials_);
    legacyDetail_->setObjectName(QStringLiteral("velmora_legacy_detail"));
    column->addWidget(legacyDetail_);
    legacyToggle_ = textButton(QStringLiteral("velmora_legacy_toggle"), credentials_);
    connect(legacyToggle_, &QPushButton::clicked, this, [this] { toggleLegacySignIn(); });
    column->addWidget(legacyToggle_, 0, Qt::AlignHCenter);
    auto* help = new QHBoxLayout();
    help->addStretch(1);
    forgotPassword_ = textButton(QStringLiteral("velmora_forgot_password"), credentials_);
    // A QCoro task keeps running after its handle is dropped, so the slot can discard it and
    // return to the event loop.
    connect(forgotPassword_, &QPushButton::clicked, this, [this] { (void)resetPassword(); });
    help->addWidget(forgotPassword_);
    forgotEmail_ = textButton(QStringLiteral("velmora_forgot_email"), credentials_);
    connect(forgotEmail_, &QPushButton::clicked, this, [this] { (void)forgotEmail(); });
    help->addWidget(forgotEmail_);
    help->addStretch(1);
    column->addLayout(help);
    return credentials_;
}

// Shown after a sign-up that still needs its e-mail confirmed. As with the credentials card, the
// texts come later from refreshConfirmation() and the parent from the constructor.
OutlinedCard* VelmoraAccountPage::buildConfirmation()
{
    confirmation_ = new OutlinedCard();
    confirmation_->setObjectName(QStringLiteral("velmora_confirmation"));
    auto* column = centerCardColumn(confirmation_);
    const CenterCardHead head = addCenterCardHead(confirmation_, column, QStringLiteral("velmora_confirmation"), QStringLiteral("mail"));
    confirmationTitle_ = head.title;
    confirmationEmail_ = head.email;
    confirmationDetail_ = head.detail;
    backToSignIn_ = new AppButton(AppButton::Variant::filled, QString(), confirmation_);
    backToSignIn_->setObjectName(QStringLiteral("velmora_back_to_sign_in"));
    backToSignIn_->setIcon(AppIcons::icon(QStringLiteral("login"), AppTheme::current().colors().onPrimary));
    connect(backToSignIn_, &QPushButton::clicked, this, [this] { backToSignIn(); });
    column->addWidget(backToSignIn_, 0, Qt::AlignHCenter);
    resend_ = textButton(QStringLiteral("velmora_resend"), confirmation_);
    connect(resend_, &QPushButton::clicked, this, [this] { resendConfirmation(); });
    column->addWidget(resend_, 0, Qt::AlignHCenter);
    return confirmation_;
}

// Derives the whole card from the state fields, so it can run any number of times and in any order
// of changes. refresh() calls it even while another card is showing, which keeps the hidden card
// ready. While busy_ is set, the fields and buttons are disabled.
void VelmoraAccountPage::refreshCredentials()
{
    const bool enabled = !busy_;
    credentialsTitle_->setText(t(signUpMode_ ? QStringLiteral("signUp") : QStringLiteral("signIn")));
    credentialsIntro_->setText(t(signUpMode_ ? QStringLiteral("createIntro") : QStringLiteral("accountIntro")));
    nameField_->setVisible(signUpMode_);
    repeatField_->setVisible(signUpMode_);
    // Each field is paired with the address of its error. fieldErrors_ holds copy keys rather than
    // finished texts, so an error already on screen is translated again when the language changes.
    const std::pair<LabeledField*, const std::optional<QString>*> fields[] = {
        {nameField_, &fieldErrors_.name}, {emailField_, &fieldErrors_.email}, {passwordField_, &fieldErrors_.password}, {repeatField_, &fieldErrors_.repeat}};
    for (const auto& [field, error] : fields) {
        field->setTextLookup(&VelmoraAccountCopy::of);
        // The first star reaches the optional and the second the key inside it; an empty optional
        // removes the error line.
        field->setErrorText(*error ? std::optional<QString>(t(**error)) : std::nullopt);
        field->setEnabled(enabled);
    }
    password_->setEchoMode(passwordVisible_ ? QLineEdit::Normal : QLineEdit::Password);
    passwordEye_->setIcon(AppIcons::icon(passwordVisible_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility")));
    passwordEye_->setEnabled(enabled);

    submit_->setText(t(signUpMode_ ? QStringLiteral("signUp") : QStringLiteral("signIn")));
    submit_->setEnabled(enabled);
    showButtonSpinner(submit_, submitSpinner_, signUpMode_ ? QStringLiteral("person_add") : QStringLiteral("login"), busy_);
    modeToggle_->setText(t(signUpMode_ ? QStringLiteral("haveAccount") : QStringLiteral("newAccount")));
    modeToggle_->setEnabled(enabled);
    // The legacy switch belongs to sign-in. After a refused standard sign-in legacySignInOffered_
    // is true and the switch appears, but its explanation waits until legacySignInMode_ is on. In
    // sign-up both stay hidden, whatever the two flags say.
    const bool legacyShown = !signUpMode_ && (legacySignInOffered_ || legacySignInMode_);
    legacyDetail_->setText(t(QStringLiteral("legacySignInDetail")));
    legacyDetail_->setVisible(legacyShown && legacySignInMode_);
    legacyToggle_->setText(t(legacySignInMode_ ? QStringLiteral("standardSignIn") : QStringLiteral("legacySignIn")));
    legacyToggle_->setVisible(legacyShown);
    legacyToggle_->setEnabled(enabled);
    forgotPassword_->setText(t(QStringLiteral("forgotPassword")));
    forgotPassword_->setVisible(!signUpMode_);
    forgotPassword_->setEnabled(enabled);
    forgotEmail_->setText(t(QStringLiteral("forgotEmail")));
    forgotEmail_->setVisible(!signUpMode_);
    forgotEmail_->setEnabled(enabled);
}

// Runs on each refresh(), also when no confirmation is pending, hence the empty text in place of a
// missing address.
void VelmoraAccountPage::refreshConfirmation()
{
    confirmationTitle_->setText(t(QStringLiteral("checkEmailTitle")));
    confirmationEmail_->setText(pendingConfirmationEmail_.value_or(QString()));
    confirmationDetail_->setText(t(QStringLiteral("checkEmailDetail")));
    backToSignIn_->setText(t(QStringLiteral("backToSignIn")));
    backToSignIn_->setEnabled(!busy_);
    resend_->setText(t(QStringLiteral("resend")));
    resend_->setEnabled(!busy_);
}

// Returns the copy key of the error, or nothing when the text passes. The caller must trim the
// text again before sending it, because only the check ignores the outer spaces.
std::optional<QString> VelmoraAccountPage::validateEmail(const QString& text) const
{
    // Asks for one @ with text on both sides and a dot inside the part after it, with no white
    // space anywhere. "x@y" fails for lack of the dot, and a second @ fails because neither side
    // may contain one. The expression is static, so it is built on the first call and reused.
    static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    if (shape.match(text.trimmed()).hasMatch()) {
        return std::nullopt;
    }
    return QStringLiteral("emailRequired");
}

std::optional<QString> VelmoraAccountPage::validatePassword(const QString& text)
{
    if (VelmoraPasswordPolicy::isValid(text)) {
        return std::nullopt;
    }
    // The same text states the policy.
    return QStringLiteral("passwordRequired");
}

// Checks all the fields before giving up, so that several errors can show at once, then hands the
// work to perform(). The button and the Enter key both arrive here.
void VelmoraAccountPage::submitCredentials()
{
    // perform() would refuse a second run as well, but leaving here also keeps the field errors
    // untouched. The card test stops a submit that arrives while another card is showing.
    if (busy_ || card() != Card::credentials) {
        return;
    }
    FieldErrors errors;
    if (signUpMode_ && name_->text().trimmed().isEmpty()) {
        errors.name = QStringLiteral("nameRequired");
    }
    errors.email = validateEmail(email_->text());
    if (signUpMode_) {
        errors.password = validatePassword(password_->text());
        // Compared exactly as typed: "abc" and "abc " do not match, in keeping with the password
        // being sent untrimmed.
        if (passwordRepeat_->text() != password_->text()) {
            errors.repeat = QStringLiteral("passwordMismatch");
        }
    } else if (password_->text().isEmpty()) {
        // Sign-in only asks for some text. The policy applies to new passwords; an existing one
        // that does not meet it must still reach the service.
        errors.password = QStringLiteral("passwordRequired");
    }
    // Stored even when there is no error, so that the marks of an earlier attempt disappear.
    fieldErrors_ = errors;
    refresh();
    if (errors.name || errors.email || errors.password || errors.repeat) {
        return;
    }
    // The password goes as typed: a space may be part of it.
    (void)perform([this, name = name_->text().trimmed(), email = email_->text().trimmed(), password = password_->text()] {
        // The values were copied when the form was submitted and are passed by value, so the
        // coroutine owns its own strings and clearing the editors later cannot affect them.
        return signUpOrIn(name, email, password);
    });
}

// Runs inside perform(), which holds busy_ and turns an exception into the error banner. The
// passwords are cleared only after success; after a failure they stay in the editors for another
// try.
QCoro::Task<> VelmoraAccountPage::signUpOrIn(QString name, QString email, QString password)
{
    // The page can be destroyed during a wait. After each co_await, self must be tested before a
    // member is touched.
    const QPointer<VelmoraAccountPage> self(this);
    if (signUpMode_) {
        QCoro::Task<VelmoraSignUpResult> signingUp = access_->signUp(std::move(name), std::move(email), std::move(password));
        const VelmoraSignUpResult result = co_await std::move(signingUp);
        if (!self) {
            co_return;
        }
        password_->clear();
        passwordRepeat_->clear();
        if (result.status == VelmoraSignUpStatus::checkEmail) {
            // Setting the address is enough to change cards: account_ is empty here, so card()
            // picks the confirmation when perform() does its closing refresh().
            pendingConfirmationEmail_ = result.email;
        } else {
            // Sign-up has already opened a session in this case, so the account is read from the
            // service access and treated like a sign-in.
            applyAccountChange(access_->currentAccount());
            returnToHomeAfterAuthentication();
        }
        co_return;
    }
    // Copied before the wait, so the handler below judges the attempt by the mode it began in and
    // needs no member for that.
    const bool legacy = legacySignInMode_;
    std::optional<VelmoraAccount> signedIn;
    try {
        // The legacy way calls the service directly with its extra argument set, while the
        // standard way goes through access_.
        QCoro::Task<VelmoraAccount> signingIn =
            legacy ? service_->signIn(std::move(email), std::move(password), true) : access_->signIn(std::move(email), std::move(password));
        signedIn = co_await std::move(signingIn);
    } catch (const VelmoraAccountException& error) {
        // Only refused credentials in standard mode bring up the legacy switch. A network error,
        // for example, says nothing about which way of signing in fits the account.
        if (self && !legacy && error.code() == VelmoraAccountErrorCode::invalidCredentials) {
            legacySignInOffered_ = true;
        }
        // Rethrown even when the page is gone: perform() catches it and makes its own test before
        // using the page.
        throw;
    }
    if (!self) {
        co_return;
    }
    password_->clear();
    // The account is applied before leaving, because returnToHomeAfterAuthentication() may pop
    // this page.
    applyAccountChange(signedIn);
    returnToHomeAfterAuthentication();
}

// Switches the card between sign-in and sign-up. Name and e-mail are kept, so a visitor who chose
// the wrong mode need not type them again; the passwords are dropped.
void VelmoraAccountPage::toggleSignUpMode()
{
    if (busy_) {
        return;
    }
    signUpMode_ = !signUpMode_;
    errorMessage_.reset();
    infoMessage_.reset();
    // An error from the old mode could belong to a field that is about to be hidden, or to a rule
    // the new mode does not apply.
    fieldErrors_ = {};
    password_->clear();
    passwordRepeat_->clear();
    // Must come before the focus call below, since the name field is hidden until this refresh.
    refresh();
    (signUpMode_ ? name_ : email_)->setFocus(Qt::OtherFocusReason);
}

// Keeps the typed e-mail and password, so the same credentials can be submitted the other way
// straight after switching.
void VelmoraAccountPage::toggleLegacySignIn()
{
    if (busy_) {
        return;
    }
    legacySignInMode_ = !legacySignInMode_;
    errorMessage_.reset();
    refresh();
}

void VelmoraAccountPage::backToSignIn()
{
    if (busy_) {
        return;
    }
    // With the address gone, card() falls through to the credentials. Sign-up mode is still on
    // from the attempt that led here, so it has to be switched off as well.
    pendingConfirmationEmail_.reset();
    signUpMode_ = false;
    refresh();
}

// There is no test of busy_ here because perform() ignores a call made while another action runs.
void VelmoraAccountPage::resendConfirmation()
{
    if (!pendingConfirmationEmail_) {
        return;
    }
    (void)perform([this, email = *pendingConfirmationEmail_]() -> QCoro::Task<> {
        // This lambda is itself a coroutine, and its captures live in the lambda object, not in
        // the coroutine's frame. That works because perform() keeps the action as its own
        // parameter until the wait is over.
        const QPointer<VelmoraAccountPage> self(this);
        QCoro::Task<> sending = access_->resendConfirmation(email);
        co_await std::move(sending);
        if (self) {
            // perform() cleared the old message before the action began and refreshes after it, so
            // this text shows without a refresh() here.
            infoMessage_ = t(QStringLiteral("resendDone"));
        }
    });
}

// Only where to look: the page never names an account this device has seen.
QCoro::Task<> VelmoraAccountPage::forgotEmail()
{
    auto* dialog = new AppDialog();
    dialog->setObjectName(QStringLiteral("velmora_forgot_email_dialog"));
    dialog->titleLabel()->setText(t(QStringLiteral("forgotEmail")));
    QLabel* help = formText(TextRole::bodyMedium, nullptr);
    help->setObjectName(QStringLiteral("velmora_forgot_email_help"));
    help->setText(t(QStringLiteral("forgotEmailHelp")));
    dialog->setContent(help, 420);
    dialog->addAction(AppButton::Variant::filled, t(QStringLiteral("understood")), [dialog] { dialog->finish(); })
        ->setObjectName(QStringLiteral("velmora_understood"));
    // Nothing after the wait uses the page, so no guard pointer is needed. The dialog's result
    // carries no choice and is dropped.
    QCoro::Task<std::any> shown = DialogOverlay::showRoute(this, dialog);
    (void)co_await std::move(shown);
}

} // namespace app
