// The account page's password recovery: the request dialog, then the card with its code step and
// its new-password step.
#include "palvex_pdf/ui/account/velmora_account_copy.h"
#include "palvex_pdf/ui/account/velmora_account_page.h"
#include "palvex_pdf/ui/account/velmora_account_page_parts.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QPointer>
#include <QRegularExpression>
#include <QValidator>

namespace app {
namespace {

// The length RecoveryCodeValidator allows. The pattern in verifyRecoveryCode() spells out the same
// 8, so the two must change together.
constexpr int recoveryCodeDigits = 8;

// At most eight characters besides the spaces around them: a code pasted with a space before or
// after it still fits whole, and the spaces go before it is checked.
class RecoveryCodeValidator : public QValidator {
public:
    using QValidator::QValidator;

    // Counts only what is left after trimming: " 12345678 " has ten characters but trims to eight
    // and is accepted, while "123456789" is Invalid and the edit is refused. Shorter text and
    // letters count as Acceptable too, not Intermediate, because QLineEdit holds back
    // returnPressed while its validator is unsatisfied. Return on a half-typed code therefore
    // still reaches verifyRecoveryCode(), which shows the message.
    State validate(QString& input, int& /*position*/) const override
    {
        return input.trimmed().size() <= recoveryCodeDigits ? Acceptable : Invalid;
    }
};

// The request dialog: one e-mail field checked by the page's rule, the vault warning below it.
class ResetPasswordDialog : public AppDialog {
public:
    using Validate = std::function<std::optional<QString>(const QString&)>;

    // The dialog ends in one of two ways: cancel finishes without a value, and submit() finishes
    // with an address that validate accepted. The page passes in its own check, so this field
    // follows the same rule as the page's e-mail check.
    ResetPasswordDialog(QWidget* context, const QString& prefilled, Validate validate) : validate_(std::move(validate))
    {
        setObjectName(QStringLiteral("velmora_reset_dialog"));
        titleLabel()->setText(VelmoraAccountCopy::of(context, QStringLiteral("resetTitle")));
        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        editor_ = namedEditor(QStringLiteral("velmora_reset_email"), content);
        editor_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        editor_->setText(prefilled);
        field_ = accountField(editor_, QStringLiteral("email"), {}, content, &VelmoraAccountCopy::of);
        column->addWidget(field_);
        QLabel* warning = formText(TextRole::bodySmall, content);
        warning->setObjectName(QStringLiteral("velmora_reset_warning"));
        warning->setText(VelmoraAccountCopy::of(context, QStringLiteral("resetVaultWarning")));
        column->addWidget(warning);
        setContent(content, 400);
        addAction(AppButton::Variant::text, VelmoraAccountCopy::of(context, QStringLiteral("cancel")), [this] { finish(); })
            ->setObjectName(QStringLiteral("velmora_reset_cancel"));
        addAction(AppButton::Variant::filled, VelmoraAccountCopy::of(context, QStringLiteral("resetAction")), [this] { submit(); })
            ->setObjectName(QStringLiteral("velmora_reset_action"));
        setSubmitHandler([this] { submit(); });
        connect(editor_, &QLineEdit::returnPressed, this, [this] { submit(); });
        context_ = context;
    }

private:
    // A refused address keeps the dialog open with the error under the field, and pressing the
    // action again checks the text afresh. The validator returns a text key, not a sentence, so it
    // is looked up before it is shown.
    void submit()
    {
        if (const std::optional<QString> error = validate_(editor_->text())) {
            field_->setErrorText(VelmoraAccountCopy::of(context_, *error));
            return;
        }
        // Trimmed here because this exact string becomes the dialog's result, is sent with the
        // request and is later kept as recoveryEmail_.
        finish(editor_->text().trimmed());
    }

    // Returns a text key for a refused address and nothing for an acceptable one.
    Validate validate_;
    QPointer<QWidget> context_;
    QLineEdit* editor_;
    LabeledField* field_;
};

} // namespace

// Builds both steps into one card; refreshRecovery() then shows one of them, depending on
// recoveryVerified_. Buttons and lines are created without text because the refresh fills them in,
// so it has to run before the card is shown. The card is created without a parent, and the caller
// has to place it.
OutlinedCard* VelmoraAccountPage::buildRecovery()
{
    recovery_ = new OutlinedCard();
    recovery_->setObjectName(QStringLiteral("velmora_recovery"));
    auto* column = centerCardColumn(recovery_);
    const CenterCardHead head = addCenterCardHead(recovery_, column, QStringLiteral("velmora_recovery"), QStringLiteral("mail"));
    recoveryTitle_ = head.title;
    recoveryEmailLabel_ = head.email;
    recoveryHelp_ = head.detail;

    codeStep_ = new QWidget(recovery_);
    auto* codeColumn = new QVBoxLayout(codeStep_);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(12);
    recoveryCode_ = namedEditor(QStringLiteral("velmora_recovery_code"), codeStep_);
    // QLineEdit does not take ownership of a validator, so the editor is made its parent and the
    // two are deleted together.
    recoveryCode_->setValidator(new RecoveryCodeValidator(recoveryCode_));
    // These are only hints for the input method and do not keep letters out; the digit check is in
    // verifyRecoveryCode().
    recoveryCode_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    recoveryCodeField_ = accountField(recoveryCode_, QStringLiteral("recoveryCode"), {}, codeStep_, &VelmoraAccountCopy::of);
    codeColumn->addWidget(recoveryCodeField_);
    connect(recoveryCode_, &QLineEdit::returnPressed, this, [this] { verifyRecoveryCode(); });
    recoveryVerify_ = new AppButton(AppButton::Variant::filled, QString(), codeStep_);
    recoveryVerify_->setObjectName(QStringLiteral("velmora_recovery_verify"));
    recoveryVerify_->setIcon(AppIcons::icon(QStringLiteral("check"), AppTheme::current().colors().onPrimary));
    connect(recoveryVerify_, &QPushButton::clicked, this, [this] { verifyRecoveryCode(); });
    codeColumn->addWidget(recoveryVerify_);
    recoveryResend_ = new AppButton(AppButton::Variant::text, QString(), codeStep_);
    recoveryResend_->setObjectName(QStringLiteral("velmora_recovery_resend"));
    connect(recoveryResend_, &QPushButton::clicked, this, [this] { resendRecoveryCode(); });
    codeColumn->addWidget(recoveryResend_, 0, Qt::AlignHCenter);
    column->addWidget(codeStep_);

    passwordStep_ = new QWidget(recovery_);
    auto* passwordColumn = new QVBoxLayout(passwordStep_);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    passwordColumn->setSpacing(12);
    newPasswordTitle_ = formText(TextRole::titleSmall, passwordStep_);
    newPasswordTitle_->setObjectName(QStringLiteral("velmora_recovery_password_title"));
    passwordColumn->addWidget(newPasswordTitle_);
    recoveryPassword_ = namedEditor(QStringLiteral("velmora_recovery_password"), passwordStep_);
    makeSecret(recoveryPassword_);
    recoveryPasswordField_ =
        accountField(recoveryPassword_, QStringLiteral("newPassword"), QStringLiteral("passwordRequired"), passwordStep_, &VelmoraAccountCopy::of);
    passwordColumn->addWidget(recoveryPasswordField_);
    recoveryRepeat_ = namedEditor(QStringLiteral("velmora_recovery_repeat"), passwordStep_);
    makeSecret(recoveryRepeat_);
    recoveryRepeatField_ = accountField(recoveryRepeat_, QStringLiteral("repeatNewPassword"), {}, passwordStep_, &VelmoraAccountCopy::of);
    passwordColumn->addWidget(recoveryRepeatField_);
    for (QLineEdit* editor : {recoveryPassword_, recoveryRepeat_}) {
        connect(editor, &QLineEdit::returnPressed, this, [this] { saveRecoveredPassword(); });
    }
    recoveryWarning_ = formText(TextRole::bodySmall, passwordStep_);
    recoveryWarning_->setObjectName(QStringLiteral("velmora_recovery_warning"));
    passwordColumn->addWidget(recoveryWarning_);
    recoveryError_ = formText(TextRole::bodySmall, passwordStep_);
    recoveryError_->setObjectName(QStringLiteral("velmora_recovery_error"));
    recoveryError_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().error)));
    passwordColumn->addWidget(recoveryError_);
    recoverySubmit_ = new AppButton(AppButton::Variant::filled, QString(), passwordStep_);
    recoverySubmit_->setObjectName(QStringLiteral("velmora_recovery_submit"));
    // The spinner is a child of the button, outside any layout, so it stays where
    // showButtonSpinner() last moved it.
    recoverySpinner_ = addButtonSpinner(recoverySubmit_);
    connect(recoverySubmit_, &QPushButton::clicked, this, [this] { saveRecoveredPassword(); });
    passwordColumn->addWidget(recoverySubmit_);
    column->addWidget(passwordStep_);

    // Parented to the card and not to a step, so there is a way out in both steps.
    recoveryEnd_ = new AppButton(AppButton::Variant::text, QString(), recovery_);
    recoveryEnd_->setObjectName(QStringLiteral("velmora_recovery_end"));
    connect(recoveryEnd_, &QPushButton::clicked, this, [this] { endRecovery(); });
    column->addWidget(recoveryEnd_, 0, Qt::AlignHCenter);
    return recovery_;
}

// Copies the page state into the card and never touches the text in the editors, so a refresh in
// the middle of typing loses nothing. A step's visibility depends on recoveryVerified_ alone, and
// busy_ disables the fields and buttons of both.
void VelmoraAccountPage::refreshRecovery()
{
    const bool enabled = !busy_;
    recoveryTitle_->setText(t(QStringLiteral("resetTitle")));
    recoveryEmailLabel_->setText(recoveryEmail_.value_or(QString()));
    recoveryHelp_->setText(t(recoveryVerified_ ? QStringLiteral("recoveryVerified") : QStringLiteral("recoveryCodeHelp")));
    codeStep_->setVisible(!recoveryVerified_);
    recoveryCodeField_->setEnabled(enabled);
    recoveryVerify_->setText(t(QStringLiteral("verifyRecoveryCode")));
    recoveryVerify_->setEnabled(enabled);
    recoveryResend_->setText(t(QStringLiteral("resendRecoveryCode")));
    recoveryResend_->setEnabled(enabled);

    passwordStep_->setVisible(recoveryVerified_);
    newPasswordTitle_->setText(t(QStringLiteral("createNewPasswordTitle")));
    recoveryPasswordField_->setTextLookup(&VelmoraAccountCopy::of);
    recoveryPasswordField_->setEnabled(enabled);
    recoveryRepeatField_->setTextLookup(&VelmoraAccountCopy::of);
    recoveryRepeatField_->setEnabled(enabled);
    recoveryWarning_->setText(t(QStringLiteral("resetVaultWarning")));
    recoveryError_->setText(errorMessage_.value_or(QString()));
    // The label sits inside the password step, so an error raised during the code step does not
    // appear here while that step is hidden.
    recoveryError_->setVisible(errorMessage_.has_value());
    recoverySubmit_->setText(t(QStringLiteral("setNewPassword")));
    recoverySubmit_->setEnabled(enabled);
    // Must follow setText(), because the spinner's place is worked out from the width of the
    // current text. With a button 200 wide, text 100 and an icon 18, the left edge is (200 - 100 -
    // 18 - 8) / 2 = 37.
    showButtonSpinner(recoverySubmit_, recoverySpinner_, QStringLiteral("lock_reset"), busy_);

    recoveryEnd_->setText(t(recoveryVerified_ ? QStringLiteral("cancelPasswordRecovery") : QStringLiteral("backToSignIn")));
    recoveryEnd_->setEnabled(enabled);
}

// Asks for the address, starting from the one in the credentials card, and then sends the request
// through perform(). The card's state changes only after the request has succeeded, so a failed
// one does not open the code step.
QCoro::Task<> VelmoraAccountPage::resetPassword()
{
    if (busy_) {
        co_return;
    }
    const QPointer<VelmoraAccountPage> self(this);
    auto* dialog = new ResetPasswordDialog(this, email_->text().trimmed(), [this](const QString& text) { return validateEmail(text); });
    QCoro::Task<std::optional<QString>> asking = showDialog<QString>(this, dialog);
    const std::optional<QString> email = co_await std::move(asking);
    // The page can be destroyed while the dialog is open, so self is tested before any member is
    // used. An empty result means the dialog was left without an address.
    if (!self || !email) {
        co_return;
    }
    QCoro::Task<> requesting = perform([this, email = *email]() -> QCoro::Task<> {
        const QPointer<VelmoraAccountPage> page(this);
        QCoro::Task<> sending = access_->requestPasswordReset(email);
        co_await std::move(sending);
        if (!page) {
            co_return;
        }
        // Setting the address is what marks a recovery as under way: verifying and resending both
        // refuse to run without it. The flag and the old code are reset with it, so a new request
        // starts at the code step with an empty field.
        recoveryEmail_ = email;
        recoveryVerified_ = false;
        recoveryCode_->clear();
        infoMessage_ = t(QStringLiteral("resetSent"));
    });
    co_await std::move(requesting);
}

// Checks the code on the page first, so a malformed one never costs a request. The code and
// address are captured by value, and the request keeps using them whatever happens to the editor
// or recoveryEmail_ meanwhile.
void VelmoraAccountPage::verifyRecoveryCode()
{
    if (busy_ || !recoveryEmail_ || recoveryVerified_) {
        return;
    }
    // ASCII digits only: the backend's codes are never written in another script's numerals.
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    const QString code = recoveryCode_->text().trimmed();
    // The validator lets "1234567" and "abcdefgh" through; both are stopped here. The info text is
    // dropped so that it does not stand beside the error.
    if (!eightDigits.match(code).hasMatch()) {
        infoMessage_.reset();
        errorMessage_ = t(QStringLiteral("recoveryCodeRequired"));
        refresh();
        return;
    }
    (void)perform([this, code, email = *recoveryEmail_]() -> QCoro::Task<> {
        const QPointer<VelmoraAccountPage> self(this);
        QCoro::Task<VelmoraAccount> verifying = access_->verifyPasswordRecoveryCode(code, email);
        VelmoraAccount verified = co_await std::move(verifying);
        if (!self) {
            co_return;
        }
        // Reached only if the service accepted the code. When the call throws, recoveryVerified_
        // stays false and the typed code stays in the field to be corrected.
        applyAccountChange(verified);
        recoveryVerified_ = true;
        recoveryCode_->clear();
    });
}

// Sends to the address the recovery began with, not to whatever the credentials card holds now.
// The code field is left as it is.
void VelmoraAccountPage::resendRecoveryCode()
{
    if (!recoveryEmail_ || recoveryVerified_) {
        return;
    }
    (void)perform([this, email = *recoveryEmail_]() -> QCoro::Task<> {
        const QPointer<VelmoraAccountPage> self(this);
        QCoro::Task<> sending = access_->requestPasswordReset(email);
        co_await std::move(sending);
        if (self) {
            infoMessage_ = t(QStringLiteral("resetSent"));
        }
    });
}

void VelmoraAccountPage::saveRecoveredPassword()
{
    if (busy_ || !recoveryVerified_) {
        return;
    }
    // Not trimmed, unlike the code and the e-mail: spaces at either end are part of the password.
    const QString password = recoveryPassword_->text();
    std::optional<QString> refused;
    // The comparison comes first, so two different entries are reported as a mismatch even if the
    // first is also too weak.
    if (password != recoveryRepeat_->text()) {
        refused = QStringLiteral("passwordMismatch");
    } else if (validatePassword(password)) {
        // Only the fact that validatePassword() refused is used; its own key is replaced by this
        // one.
        refused = QStringLiteral("weakPassword");
    }
    if (refused) {
        infoMessage_.reset();
        errorMessage_ = t(*refused);
        refresh();
        return;
    }
    (void)perform([this, password]() -> QCoro::Task<> {
        const QPointer<VelmoraAccountPage> self(this);
        QCoro::Task<> completing = access_->completePasswordRecovery(password);
        co_await std::move(completing);
        if (!self) {
            co_return;
        }
        // Cleared only after success, so a failed save leaves both entries in place for another
        // try.
        recoveryCode_->clear();
        recoveryPassword_->clear();
        recoveryRepeat_->clear();
        recoveryEmail_.reset();
        recoveryVerified_ = false;
        // The recovery fields are reset before the account is taken, so this call already finds
        // the page out of recovery.
        applyAccountChange(access_->currentAccount());
        infoMessage_ = t(QStringLiteral("recoveryDone"));
        returnToHomeAfterAuthentication();
    });
}

// Leaves recovery from either step and wipes the code and both passwords, so the next one starts
// empty. It does nothing while busy, since a verification still running would set
// recoveryVerified_ after the reset. No perform() is involved, hence the explicit refresh.
void VelmoraAccountPage::endRecovery()
{
    if (busy_) {
        return;
    }
    recoveryEmail_.reset();
    recoveryCode_->clear();
    recoveryPassword_->clear();
    recoveryRepeat_->clear();
    recoveryVerified_ = false;
    refresh();
}

} // namespace app
