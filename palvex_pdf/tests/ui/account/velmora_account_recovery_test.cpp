// Guards the password recovery of the account page: a request sent for an invalid e-mail; a code
// that is not eight digits sent, or one sent untrimmed; the profile showing through the recovery
// card; a new password sent while it differs from its repeat or breaks the policy; a vault that
// must migrate reported with the plain change text; the recovery's end keeping fields or its step.
#include "ui/account/velmora_account_page_fixture.h"

namespace app::testing {
namespace {

using Card = VelmoraAccountPage::Card;

class AccountRecoveryTest : public AccountPageTest {
protected:
    [[nodiscard]] QWidget* dialog() const
    {
        // The last overlay in the list is the one used. With none open the result is null, so the
        // tests can check that a dialog closed as well as that it opened.
        const auto open = DialogOverlay::openOver(&window);
        return open.empty() ? nullptr : open.back()->dialog();
    }

    // The page on the credentials card with a recovery requested for `email`.
    VelmoraAccountPage* requested(const QString& email)
    {
        VelmoraAccountPage* page = open();
        // The page loads the account first, so the form can be filled only once the credentials
        // card is up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
        type(QStringLiteral("velmora_email"), QStringLiteral(" ") + email);
        press(QStringLiteral("velmora_forgot_password"));
        // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_NE(dialog(), nullptr);
        inDialog<QAbstractButton>(QStringLiteral("velmora_reset_action"))->click();
        // The card alone is not enough: the caller's next press must meet a page that has finished
        // with the request.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::recovery && !page->isBusy(); }, 60000));
        return page;
    }
    // Needs the code step on show. Both steps live on Card::recovery, so the wait looks for the
    // password field and not for a change of card.
    void verified(VelmoraAccountPage* page)
    {
        type(QStringLiteral("velmora_recovery_code"), QStringLiteral("12345678"));
        press(QStringLiteral("velmora_recovery_verify"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("velmora_recovery_password")) && !page->isBusy(); }, 60000));
    }
};

TEST_F(AccountRecoveryTest, TheRequestDialogChecksTheEmailBeforeSendingIt)
{
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    press(QStringLiteral("velmora_forgot_password"));
    ASSERT_NE(dialog(), nullptr);
    auto* field = inDialog<QLineEdit>(QStringLiteral("velmora_reset_email"));
    EXPECT_EQ(field->text(), QString()) << "an empty form opens an empty dialog";
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("velmora_reset_warning"))->text(), text(QStringLiteral("resetVaultWarning")));
    field->setText(QStringLiteral("not-an-address"));
    inDialog<QAbstractButton>(QStringLiteral("velmora_reset_action"))->click();
    // A refusal changes no card and starts no request, so there is no condition to wait for;
    // pending events are run instead.
    settleEvents();
    ASSERT_NE(dialog(), nullptr) << "the dialog stays with its error";
    // The error belongs to the LabeledField around the line edit, hence the step to the parent. A
    // malformed address gets the same text as a missing one.
    EXPECT_EQ(qobject_cast<LabeledField*>(field->parentWidget())->errorText(), std::optional<QString>(text(QStringLiteral("emailRequired"))));
    inDialog<QAbstractButton>(QStringLiteral("velmora_reset_cancel"))->click();
    settleEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(page->card(), Card::credentials);
    // Comparing the whole list, not just its last entry, shows that neither the refused address
    // nor the cancel reached the service after the load.
    EXPECT_EQ(service.calls, QStringList{QStringLiteral("load")});
}

TEST_F(AccountRecoveryTest, ARequestShowsTheCodeStepAndOnlyEightDigitsAreSentTrimmed)
{
    VelmoraAccountPage* page = requested(QStringLiteral("ana@example.com"));
    EXPECT_EQ(service.calls.last(), QStringLiteral("reset|ana@example.com")) << "the form's e-mail, trimmed";
    EXPECT_EQ(banner(), text(QStringLiteral("resetSent")));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_recovery_email"))->text(), QStringLiteral("ana@example.com"));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_recovery_detail"))->text(), text(QStringLiteral("recoveryCodeHelp")));
    // The end button's text follows the step: back to sign-in here, cancelling the recovery once a
    // code has been accepted.
    EXPECT_EQ(named<QAbstractButton>(QStringLiteral("velmora_recovery_end"))->text(), text(QStringLiteral("backToSignIn")));

    // One digit short, eight characters with a letter, eight Arabic-Indic digits, and empty. The
    // third is the subtle one: a Unicode-aware digit test such as QChar::isDigit would accept it,
    // so the check has to be for 0 to 9.
    for (const char* refused : {"1234567", "1234567a", "١٢٣٤٥٦٧٨", ""}) {
        type(QStringLiteral("velmora_recovery_code"), QString::fromUtf8(refused));
        press(QStringLiteral("velmora_recovery_verify"));
        EXPECT_EQ(banner(), text(QStringLiteral("recoveryCodeRequired"))) << refused;
    }
    // The banner text is the same on each pass, so this count is what shows that none of the four
    // codes got past the page.
    EXPECT_EQ(service.calls.filter(QStringLiteral("verify")).size(), 0) << "nothing was sent";

    // Set only now, since the codes above must be stopped before the service has a say.
    service.failure = Code::invalidRecoveryCode;
    named<QLineEdit>(QStringLiteral("velmora_recovery_code"))->clear();
    // Typed key by key, so a limit on the field acts as it would for a user. The text has ten
    // characters; a limit of eight would keep " 1234567", which trims to seven digits and would be
    // refused.
    QTest::keyClicks(named<QLineEdit>(QStringLiteral("velmora_recovery_code")), QStringLiteral(" 12345678 "));
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_recovery_code"))->text(), QStringLiteral(" 12345678 ")) << "spaces around the code fit";
    press(QStringLiteral("velmora_recovery_verify"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    // The e-mail of the request travels with the code, though the user does not enter it again.
    EXPECT_EQ(service.calls.last(), QStringLiteral("verify|12345678|ana@example.com"));
    EXPECT_EQ(banner(), text(QStringLiteral("invalidRecoveryCode")));
    EXPECT_TRUE(shown(QStringLiteral("velmora_recovery_code"))) << "a refused code keeps the code step";

    // Resending goes straight to the service with the same address, without the request dialog.
    press(QStringLiteral("velmora_recovery_resend"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    EXPECT_EQ(service.calls.last(), QStringLiteral("reset|ana@example.com"));
    EXPECT_EQ(banner(), text(QStringLiteral("resetSent")));
    EXPECT_TRUE(shown(QStringLiteral("velmora_recovery_code")));

    press(QStringLiteral("velmora_recovery_end"));
    // No code was accepted, so no account is signed in and the recovery ends at the form.
    EXPECT_EQ(page->card(), Card::credentials);
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_recovery_code"))->text(), QString());
}

TEST_F(AccountRecoveryTest, TheRecoveryCardHidesTheAccountItsCodeSignedIn)
{
    VelmoraAccountPage* page = requested(QStringLiteral("ana@example.com"));
    verified(page);
    // The accepted code has already signed the account in, yet the recovery card takes precedence
    // over the profile until the recovery ends.
    EXPECT_EQ(page->card(), Card::recovery);
    ASSERT_TRUE(page->account().has_value());
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_recovery_detail"))->text(), text(QStringLiteral("recoveryVerified")));
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_recovery_code"))->text(), QString());
    EXPECT_EQ(named<QAbstractButton>(QStringLiteral("velmora_recovery_end"))->text(), text(QStringLiteral("cancelPasswordRecovery")));
    // The account's announcement does not end the recovery either.
    service.announce(service.signInAccount);
    // The expected result is that nothing changes, so events are run rather than a condition
    // awaited.
    settleEvents();
    EXPECT_EQ(page->card(), Card::recovery);

    press(QStringLiteral("velmora_recovery_end"));
    EXPECT_EQ(page->card(), Card::profile) << "the account the code signed in keeps its password";
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_profile_email"))->text(), QStringLiteral("ana@example.com"));
    // Cancelling after the code must not send a password.
    EXPECT_EQ(service.calls.filter(QStringLiteral("complete")).size(), 0);
}

// The new password is checked here first; the service's failures of the step keep it.
TEST_F(AccountRecoveryTest, TheNewPasswordStepRefusesLocallyAndReportsTheServicesFailures)
{
    VelmoraAccountPage* page = requested(QStringLiteral("ana@example.com"));
    verified(page);
    // An empty `failure` marks a row the page must refuse by itself; `key` names the text expected
    // both in the banner and under the fields.
    struct Case {
        const char* password;
        const char* repeat;
        std::optional<Code> failure;
        const char* key;
    };
    // Each row has one reason to fail. The first pair is strong but differs in its last character,
    // the second matches but is weak, and the last two are valid, so only the service can turn
    // them down.
    const Case cases[] = {
        {"Strong-pass1", "Strong-pass2", std::nullopt, "passwordMismatch"},
        {"weakpass", "weakpass", std::nullopt, "weakPassword"},
        {"Strong-pass1", "Strong-pass1", Code::vaultMigrationRequired, "recoveryVaultMustMigrate"},
        {"Strong-pass1", "Strong-pass1", Code::passwordChangeUnconfirmed, "passwordChangeUnconfirmed"},
    };
    for (const Case& c : cases) {
        service.failure = c.failure;
        type(QStringLiteral("velmora_recovery_password"), QString::fromLatin1(c.password));
        type(QStringLiteral("velmora_recovery_repeat"), QString::fromLatin1(c.repeat));
        press(QStringLiteral("velmora_recovery_submit"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
        EXPECT_EQ(banner(), text(QString::fromLatin1(c.key))) << c.key;
        EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_recovery_error"))->text(), text(QString::fromLatin1(c.key)));
        EXPECT_TRUE(shown(QStringLiteral("velmora_recovery_password"))) << "the step stays";
    }
    EXPECT_EQ(service.calls.filter(QStringLiteral("complete")).size(), 2) << "only the two valid passwords were sent";

    service.failure.reset();
    // Nothing is retyped: the fields still hold the last row's password, and
    // "complete|Strong-pass1" below proves that a failure left them filled.
    press(QStringLiteral("velmora_recovery_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    EXPECT_EQ(service.calls.last(), QStringLiteral("complete|Strong-pass1"));
    EXPECT_EQ(page->card(), Card::profile);
    EXPECT_EQ(banner(), text(QStringLiteral("recoveryDone")));
    for (const char* emptied : {"velmora_recovery_code", "velmora_recovery_password", "velmora_recovery_repeat"}) {
        EXPECT_EQ(named<QLineEdit>(QString::fromLatin1(emptied))->text(), QString()) << emptied;
    }
    // Outside the recovery the same failure has the plain change text.
    EXPECT_NE(text(QStringLiteral("vaultMigrationRequired")), text(QStringLiteral("recoveryVaultMustMigrate")));
}

TEST_F(AccountRecoveryTest, ASuccessfulRecoveryOverTheHomeScreenPopsBackToIt)
{
    // The steps of requested() are repeated by hand because that helper opens the page with the
    // default arguments.
    open({}, true, 1);
    auto* page = qobject_cast<VelmoraAccountPage*>(navigator->currentPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    type(QStringLiteral("velmora_email"), QStringLiteral("ana@example.com"));
    press(QStringLiteral("velmora_forgot_password"));
    inDialog<QAbstractButton>(QStringLiteral("velmora_reset_action"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::recovery && !page->isBusy(); }, 60000));
    verified(page);
    type(QStringLiteral("velmora_recovery_password"), QStringLiteral("Strong-pass1"));
    type(QStringLiteral("velmora_recovery_repeat"), QStringLiteral("Strong-pass1"));
    press(QStringLiteral("velmora_recovery_submit"));
    // The wait reads the navigator and not `page`, which should be off the stack by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1; }, 60000));
}

} // namespace
} // namespace app::testing
