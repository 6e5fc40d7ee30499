#pragma once

#include "palvex_pdf/account/velmora_account_service_access.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QByteArray>
#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QAction;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace app {

class AppButton;
class Banner;
class CircularSpinner;
class LabeledField;
class OutlinedCard;

struct VelmoraAccountPageOptions {
    // The settings variant: titled "settings", with the vault security card above the account.
    bool showSettings = false;
    // Opens the vault PIN change; without it the settings variant offers no PIN button.
    std::function<QCoro::Task<>()> onChangeVaultPin = {};
    // Runs after the home action has popped the page.
    std::function<void()> onNavigateHome = {};
};

// The one screen where the user works with the account: signs in or up, is told to confirm the
// e-mail, recovers a forgotten password and sees the profile. Every text comes from
// VelmoraAccountCopy; failures reach the user only as its texts, in the banner.
//
// Object names: the banner "velmora_error_banner" or "velmora_info_banner" (texts
// "velmora_error_text", "velmora_info_text"); the cards "velmora_status_card" (unavailable,
// loading, signing out, load failed: "velmora_retry", "velmora_load_failed_sign_in"),
// "velmora_credentials" (fields "velmora_name", "velmora_email", "velmora_password",
// "velmora_password_repeat"; "velmora_submit", "velmora_mode_toggle", "velmora_legacy_detail",
// "velmora_legacy_toggle", "velmora_forgot_password", "velmora_forgot_email"),
// "velmora_confirmation" ("velmora_back_to_sign_in", "velmora_resend"), "velmora_recovery"
// ("velmora_recovery_code", "velmora_recovery_verify", "velmora_recovery_resend",
// "velmora_recovery_password", "velmora_recovery_repeat", "velmora_recovery_error",
// "velmora_recovery_submit", "velmora_recovery_end") and "velmora_profile"; the centred heads of
// the cards name their lines <card>_title, <card>_email and <card>_detail (card: velmora_status,
// velmora_confirmation, velmora_recovery, velmora_profile). The reset dialog: "velmora_reset_email",
// "velmora_reset_action", "velmora_reset_cancel".
class VelmoraAccountPage : public QWidget {
    Q_OBJECT

public:
    using Options = VelmoraAccountPageOptions;
    static constexpr int maxColumnWidth = 580;
    static constexpr std::chrono::seconds loadLimit{20};

    enum class Card { unavailable, loading, signingOut, loadFailed, recovery, profile, confirmation, credentials };

    explicit VelmoraAccountPage(const AppContext& context, Options options = {}, QWidget* parent = nullptr);
    ~VelmoraAccountPage() override;

    // The card shown now, first match wins.
    [[nodiscard]] Card card() const;
    [[nodiscard]] const std::optional<VelmoraAccount>& account() const { return account_; }
    [[nodiscard]] int identityGeneration() const { return identityGeneration_; }
    [[nodiscard]] bool isBusy() const { return busy_; }

private:
    using Action = std::function<QCoro::Task<>()>;

    // What the credentials card's fields show under them until the next submit (text keys).
    struct FieldErrors {
        std::optional<QString> name;
        std::optional<QString> email;
        std::optional<QString> password;
        std::optional<QString> repeat;
    };

    QString t(const QString& key) const;
    QCoro::Task<> perform(Action action);
    QString messageFor(const std::exception_ptr& failure) const;
    QCoro::Task<> loadAccount();
    void applyAccountChange(const std::optional<VelmoraAccount>& changed);
    void returnToHomeAfterAuthentication();
    void goHome();

    // Credentials, confirmation and the forgotten e-mail (velmora_account_credentials.cpp).
    OutlinedCard* buildCredentials();
    OutlinedCard* buildConfirmation();
    void refreshCredentials();
    void refreshConfirmation();
    [[nodiscard]] std::optional<QString> validateEmail(const QString& text) const;
    [[nodiscard]] static std::optional<QString> validatePassword(const QString& text);
    void submitCredentials();
    QCoro::Task<> signUpOrIn(QString name, QString email, QString password);
    void toggleSignUpMode();
    void toggleLegacySignIn();
    void backToSignIn();
    QCoro::Task<> forgotEmail();
    void resendConfirmation();

    // Password recovery (velmora_account_recovery.cpp).
    OutlinedCard* buildRecovery();
    void refreshRecovery();
    QCoro::Task<> resetPassword();
    void verifyRecoveryCode();
    void resendRecoveryCode();
    void saveRecoveredPassword();
    void endRecovery();

    OutlinedCard* buildStatusCard();
    OutlinedCard* buildProfile();
    void refresh();
    void refreshStatusCard(Card shown);

    AppContext context_;
    Options options_;
    VelmoraAccountService* service_;
    std::optional<VelmoraAccountServiceAccess> access_;

    // Page state.
    std::optional<VelmoraAccount> account_;
    std::optional<QByteArray> avatarBytes_;
    std::optional<QString> pendingConfirmationEmail_;
    std::optional<QString> recoveryEmail_;
    bool recoveryVerified_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> infoMessage_;
    bool loading_ = false;
    bool loadFailed_ = false;
    bool busy_ = false;
    int identityGeneration_ = 0;
    int avatarGeneration_ = 0;
    // Advanced by every load that starts and by every account the page takes, so that a load's
    // late answer is dropped once a newer load or a newer account is there.
    int loadGeneration_ = 0;
    int accountVersion_ = 0;
    bool signingOut_ = false;
    bool signUpMode_ = false;
    bool passwordVisible_ = false;
    bool legacyUpgradePending_ = false;
    bool legacySignInMode_ = false;
    bool legacySignInOffered_ = false;
    FieldErrors fieldErrors_;
    // The card and recovery step last shown, so one that appears takes the keyboard focus once.
    std::optional<std::pair<Card, bool>> shownView_;

    // The frame.
    QLabel* subtitle_ = nullptr;
    QLabel* settingsHeading_ = nullptr;
    Banner* errorBanner_ = nullptr;
    Banner* infoBanner_ = nullptr;

    // The status card: unavailable, loading, signing out, load failed.
    OutlinedCard* statusCard_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusDetail_ = nullptr;
    AppButton* retry_ = nullptr;
    AppButton* loadFailedSignIn_ = nullptr;

    // The credentials card and its seven text fields' editors (the page owns them).
    OutlinedCard* credentials_ = nullptr;
    QLabel* credentialsTitle_ = nullptr;
    QLabel* credentialsIntro_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* passwordRepeat_ = nullptr;
    LabeledField* nameField_ = nullptr;
    LabeledField* emailField_ = nullptr;
    LabeledField* passwordField_ = nullptr;
    LabeledField* repeatField_ = nullptr;
    QAction* passwordEye_ = nullptr;
    AppButton* submit_ = nullptr;
    CircularSpinner* submitSpinner_ = nullptr;
    AppButton* modeToggle_ = nullptr;
    QLabel* legacyDetail_ = nullptr;
    AppButton* legacyToggle_ = nullptr;
    AppButton* forgotPassword_ = nullptr;
    AppButton* forgotEmail_ = nullptr;

    // The confirmation card.
    OutlinedCard* confirmation_ = nullptr;
    QLabel* confirmationTitle_ = nullptr;
    QLabel* confirmationEmail_ = nullptr;
    QLabel* confirmationDetail_ = nullptr;
    AppButton* backToSignIn_ = nullptr;
    AppButton* resend_ = nullptr;

    // The recovery card.
    OutlinedCard* recovery_ = nullptr;
    QLabel* recoveryTitle_ = nullptr;
    QLabel* recoveryEmailLabel_ = nullptr;
    QLabel* recoveryHelp_ = nullptr;
    QWidget* codeStep_ = nullptr;
    QLineEdit* recoveryCode_ = nullptr;
    LabeledField* recoveryCodeField_ = nullptr;
    AppButton* recoveryVerify_ = nullptr;
    AppButton* recoveryResend_ = nullptr;
    QWidget* passwordStep_ = nullptr;
    QLabel* newPasswordTitle_ = nullptr;
    QLineEdit* recoveryPassword_ = nullptr;
    QLineEdit* recoveryRepeat_ = nullptr;
    LabeledField* recoveryPasswordField_ = nullptr;
    LabeledField* recoveryRepeatField_ = nullptr;
    QLabel* recoveryWarning_ = nullptr;
    QLabel* recoveryError_ = nullptr;
    AppButton* recoverySubmit_ = nullptr;
    CircularSpinner* recoverySpinner_ = nullptr;
    AppButton* recoveryEnd_ = nullptr;

    // Where the profile card goes once it is drawn.
    OutlinedCard* profile_ = nullptr;
    QLabel* profileName_ = nullptr;
    QLabel* profileEmail_ = nullptr;
};

} // namespace app
