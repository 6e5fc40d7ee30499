/*
 * Lets a test open an account page over a service whose answers it writes beforehand. The page
 * calls the service as usual; each scripted call is recorded, waits at its gate if one is set,
 * then throws the failure written for it or answers. A script must be in place before the call
 * reaches it, and a successful sign-in stores its account in current, which a later load reads. On
 * teardown the gates open first, then the page is deleted while the service it points to still
 * exists.
 */
#pragma once

// An account page over a scripted service.
#include "account/scripted_account_service.h"
#include "ui/account/velmora_account_page_driver.h"

#include <QPointer>

#include <memory>

namespace app::testing {

using Code = VelmoraAccountErrorCode;

inline VelmoraAccount accountNamed(const QString& id, const QString& email)
{
    return VelmoraAccount{.id = id, .email = email, .emailConfirmed = true, .displayName = QStringLiteral("Ana"), .avatarPath = std::nullopt};
}

// A service whose answers the test writes: every call is recorded as text; `failure` makes the
// next account action fail with that code; a gate holds the load (or the next action) until the
// test opens it.
class PageAccountService : public ScriptedAccountService {
public:
    QStringList calls;
    std::optional<Code> failure;
    // Thrown by the next load and cleared with it, so a retry after it succeeds.
    std::optional<Code> loadFailure;
    // Unlike the two failures above, this stays set until the test changes it; lastErrorCode()
    // hands it out on every call.
    std::optional<Code> refusal;
    std::unique_ptr<Completer<bool>> loadGate;
    std::unique_ptr<Completer<bool>> actionGate;
    VelmoraAccount signInAccount = accountNamed(QStringLiteral("u-1"), QStringLiteral("ana@example.com"));
    VelmoraSignUpResult signUpResult{VelmoraSignUpStatus::checkEmail, QStringLiteral("ana@example.com")};

    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() override
    {
        calls << QStringLiteral("load");
        if (loadGate) {
            co_await *loadGate;
        }
        if (const std::optional<Code> code = std::exchange(loadFailure, std::nullopt)) {
            throw VelmoraAccountException(*code);
        }
        // Read after the gate, so a test can change current while the load is held and so decide
        // what the late answer brings.
        std::optional<VelmoraAccount> account = current;
        co_return account;
    }
    QCoro::Task<VelmoraAccount> signIn(QString email, QString password, bool legacy) override
    {
        calls << QStringLiteral("signIn|%1|%2|%3").arg(email, password, legacy ? QStringLiteral("legacy") : QStringLiteral("derived"));
        co_await held();
        // Reached when held() did not throw, so a failed sign-in leaves current as it was.
        current = signInAccount;
        VelmoraAccount account = signInAccount;
        co_return account;
    }
    QCoro::Task<VelmoraSignUpResult> signUp(QString name, QString email, QString password) override
    {
        calls << QStringLiteral("signUp|%1|%2|%3").arg(name, email, password);
        co_await held();
        // With checkEmail nobody is signed in, so current stays untouched.
        if (signUpResult.status == VelmoraSignUpStatus::signedIn) {
            current = signInAccount;
        }
        VelmoraSignUpResult result = signUpResult;
        co_return result;
    }
    QCoro::Task<> resendConfirmation(QString email) override
    {
        calls << QStringLiteral("resend|") + email;
        co_await held();
    }
    QCoro::Task<> requestPasswordReset(QString email) override
    {
        calls << QStringLiteral("reset|") + email;
        co_await held();
    }
    QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCode(QString code, QString email) override
    {
        calls << QStringLiteral("verify|%1|%2").arg(code, email);
        co_await held();
        current = signInAccount;
        VelmoraAccount account = signInAccount;
        co_return account;
    }
    QCoro::Task<> completePasswordRecovery(QString password, PrepareVaultBranch) override
    {
        calls << QStringLiteral("complete|") + password;
        co_await held();
    }
    [[nodiscard]] std::optional<VelmoraAccountErrorCode> lastErrorCode() const override { return refusal; }

private:
    QCoro::Task<> held()
    {
        if (actionGate) {
            co_await *actionGate;
        }
        // Checked after the gate, so a failure written while the action waits still applies; the
        // exchange clears it, so the action after it succeeds.
        if (const std::optional<Code> code = std::exchange(failure, std::nullopt)) {
            throw VelmoraAccountException(*code);
        }
    }
};

class AccountPageTest : public ::testing::Test, protected AccountPageWindow {
protected:
    // Whatever still waits is let go before the page and the service go.
    ~AccountPageTest() override
    {
        if (service.loadGate) {
            service.loadGate->complete(true);
        }
        if (service.actionGate) {
            service.actionGate->complete(true);
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60000));
        settleEvents();
        // The navigator is a child of window, which lives in the base class and outlives service;
        // left to it, the page would be destroyed after its service.
        delete navigator;
        settleEvents();
    }

    VelmoraAccountPage* open(VelmoraAccountPage::Options options = {}, bool withService = true, int pagesBelow = 0)
    {
        return AccountPageWindow::open(withService ? &service : nullptr, std::move(options), pagesBelow);
    }
    // The error shown under a field of the credentials form, or nothing.
    [[nodiscard]] std::optional<QString> fieldError(const QString& editor) const
    {
        // The editor is found by name; the error text belongs to the LabeledField that is its
        // direct parent.
        auto* field = qobject_cast<LabeledField*>(named<QWidget>(editor)->parentWidget());
        return field != nullptr ? field->errorText() : std::nullopt;
    }

    PageAccountService service;
};

} // namespace app::testing
