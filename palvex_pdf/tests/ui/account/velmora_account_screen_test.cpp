// The account page as a new user meets it: the sign-in and sign-up form, the card that asks to
// confirm the e-mail and the two steps of the password recovery, in Spanish, English and
// Portuguese, each whole inside a column of at most 580 pixels; and the sign-in and the recovery
// walked with the keyboard alone (Tab between fields, Enter to send, Space on a button).
#include "ui/screens/screen_harness.h"

#include "account/scripted_account_service.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/ui/account/velmora_account_page.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <channels/binary_messenger.h>

namespace app::testing {
namespace {

using Card = VelmoraAccountPage::Card;
// Wider than the column may become, so a column that simply filled the page would fail the width
// check.
constexpr QSize pageSize(1000, 800);

// Answers every step of the forms at once: sign-up waits for the e-mail, the recovery code
// signs in.
class FormService : public ScriptedAccountService {
public:
    // Each override below adds one entry, its name and arguments joined by "|", in the order of
    // the calls. The list is not cleared between pages, so tests look at its end.
    QStringList calls;
    // The one account handed out, whatever e-mail, password or code was entered.
    const VelmoraAccount ana{
        .id = QStringLiteral("u-1"), .email = QStringLiteral("ana@example.com"), .emailConfirmed = true, .displayName = std::nullopt, .avatarPath = std::nullopt};

    // Any password is accepted, so a test reaches the profile even with "Wrong-pass1". The
    // arguments are recorded as received, which shows whether the page altered them.
    QCoro::Task<VelmoraAccount> signIn(QString email, QString password, bool) override
    {
        calls << QStringLiteral("signIn|%1|%2").arg(email, password);
        current = ana;
        VelmoraAccount account = ana;
        co_return account;
    }
    QCoro::Task<VelmoraSignUpResult> signUp(QString, QString email, QString) override
    {
        calls << QStringLiteral("signUp|") + email;
        co_return VelmoraSignUpResult{VelmoraSignUpStatus::checkEmail, email.trimmed().toLower()};
    }
    QCoro::Task<> requestPasswordReset(QString email) override
    {
        calls << QStringLiteral("reset|") + email;
        co_return;
    }
    // Signs in through `current` just as signIn does, so the page has an account while its
    // recovery is still under way. The e-mail is ignored and left out of the record.
    QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCode(QString code, QString) override
    {
        calls << QStringLiteral("verify|") + code;
        current = ana;
        VelmoraAccount account = ana;
        co_return account;
    }
    // Succeeds without running the vault branch it is given; only the password is recorded.
    QCoro::Task<> completePasswordRecovery(QString password, PrepareVaultBranch) override
    {
        calls << QStringLiteral("complete|") + password;
        co_return;
    }
};

// Each test builds its page with showPage(), acts through press() or the key helpers, and checks
// the layout with expectInColumn(). The service outlives the single page, so one test can show the
// page again for each language.
class AccountScreenTest : public ScreenTest {
protected:
    // The language is set before the page is built, so its first texts are already in that
    // language. The page is returned once the form is up and the layout has settled.
    VelmoraAccountPage* showPage(const QString& languageCode)
    {
        (void)language().setLocale(QLocale(languageCode));
        // A pass through the recovery leaves the account signed in; without this the next language
        // would not start signed out.
        service.current.reset();
        pageContext.emplace(AppContext::Members{
            .repository = repository(), .language = language(), .messenger = context().messenger(), .timers = timers(), .accountService = &service});
        auto* page = new VelmoraAccountPage(*pageContext);
        show(page, pageSize);
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
        settle();
        return page;
    }
    void press(const QString& name)
    {
        auto* button = find<QAbstractButton>(name);
        // A missing button ends only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        settle();
    }
    // The column may be narrower than the limit but not wider, and each named widget must lie
    // wholly inside it; touching the edge still counts as inside. EXPECT lets one run report every
    // widget that sticks out.
    void expectInColumn(const QStringList& names) const
    {
        expectSound();
        const QRect column = rectOf(QStringLiteral("velmora_column"));
        EXPECT_LE(column.width(), VelmoraAccountPage::maxColumnWidth);
        for (const QString& name : names) {
            EXPECT_TRUE(column.contains(rectOf(name))) << name.toStdString();
        }
    }
    // Types as a user does, into whatever holds the focus.
    static void typeHere(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // Needs a focused widget, as typeHere() does. The focus is looked up anew on each call, so
    // after a Tab the next key goes to the field the Tab reached.
    static void key(Qt::Key pressed) { QTest::keyClick(QApplication::focusWidget(), pressed); }
    // Without a focused widget the name is empty, so a comparison fails with a readable message
    // instead of using a null pointer.
    [[nodiscard]] static QString focusedName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

    FormService service;
    // Holds a pointer to `service`, so it is declared after it and therefore destroyed before it.
    std::optional<AppContext> pageContext;
};

// Each code both picks the locale and ends the names of the captures, which keeps the three sets
// of images apart.
const char* const languages[] = {"es", "en", "pt"};

TEST_F(AccountScreenTest, CredentialsCardInEachLanguage)
{
    for (const char* code : languages) {
        const QString language = QString::fromLatin1(code);
        VelmoraAccountPage* page = showPage(language);
        capture(QStringLiteral("account-sign-in-") + language);
        expectInColumn({QStringLiteral("velmora_email"), QStringLiteral("velmora_password"), QStringLiteral("velmora_submit"),
                        QStringLiteral("velmora_forgot_password"), QStringLiteral("velmora_forgot_email")});
        EXPECT_EQ(focusedName(), QStringLiteral("velmora_email")) << "the e-mail field waits for the user";

        // Sign-up with every field refused shows each reason under its field.
        press(QStringLiteral("velmora_mode_toggle"));
        // The page is new, so name, e-mail and password are still empty; "x" against an empty
        // password makes the repeat wrong as well.
        find<QLineEdit>(QStringLiteral("velmora_password_repeat"))->setText(QStringLiteral("x"));
        press(QStringLiteral("velmora_submit"));
        capture(QStringLiteral("account-sign-up-refused-") + language);
        expectInColumn({QStringLiteral("velmora_name"), QStringLiteral("velmora_password_repeat"), QStringLiteral("velmora_submit")});
        EXPECT_EQ(page->card(), Card::credentials);
    }
}

TEST_F(AccountScreenTest, ConfirmationCardInEachLanguage)
{
    for (const char* code : languages) {
        const QString language = QString::fromLatin1(code);
        VelmoraAccountPage* page = showPage(language);
        press(QStringLiteral("velmora_mode_toggle"));
        find<QLineEdit>(QStringLiteral("velmora_name"))->setText(QStringLiteral("Ana"));
        // The capitals and the leading space are there to be removed: the card must show the
        // address the service returned, not the one typed.
        find<QLineEdit>(QStringLiteral("velmora_email"))->setText(QStringLiteral(" Ana.Perez@Example.com"));
        find<QLineEdit>(QStringLiteral("velmora_password"))->setText(QStringLiteral("Strong-pass1"));
        find<QLineEdit>(QStringLiteral("velmora_password_repeat"))->setText(QStringLiteral("Strong-pass1"));
        press(QStringLiteral("velmora_submit"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::confirmation; }, 60000));
        // The card changes before its layout is final, so it is settled before it is captured and
        // measured.
        settle();
        capture(QStringLiteral("account-confirmation-") + language);
        expectInColumn({QStringLiteral("velmora_confirmation_email"), QStringLiteral("velmora_back_to_sign_in"), QStringLiteral("velmora_resend")});
        EXPECT_EQ(find<QLabel>(QStringLiteral("velmora_confirmation_email"))->text(), QStringLiteral("ana.perez@example.com"));
    }
}

TEST_F(AccountScreenTest, RecoveryCardStepsInEachLanguage)
{
    for (const char* code : languages) {
        const QString language = QString::fromLatin1(code);
        VelmoraAccountPage* page = showPage(language);
        find<QLineEdit>(QStringLiteral("velmora_email"))->setText(QStringLiteral("ana@example.com"));
        press(QStringLiteral("velmora_forgot_password"));
        capture(QStringLiteral("account-recovery-request-") + language);
        expectSound();
        // The dialog is not part of the column, so it is checked for being centred instead.
        expectCentred(QStringLiteral("velmora_reset_dialog"));
        press(QStringLiteral("velmora_reset_action"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::recovery && !page->isBusy(); }, 60000));
        settle();
        capture(QStringLiteral("account-recovery-code-") + language);
        expectInColumn({QStringLiteral("velmora_recovery_code"), QStringLiteral("velmora_recovery_verify"), QStringLiteral("velmora_recovery_resend"),
                        QStringLiteral("velmora_recovery_end")});

        find<QLineEdit>(QStringLiteral("velmora_recovery_code"))->setText(QStringLiteral("12345678"));
        press(QStringLiteral("velmora_recovery_verify"));
        // The card stays Card::recovery from the code to the new password, so the arrival of the
        // password field marks the second step.
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("velmora_recovery_password")) != nullptr && !page->isBusy(); }, 60000));
        find<QLineEdit>(QStringLiteral("velmora_recovery_password"))->setText(QStringLiteral("Strong-pass1"));
        // The repeat differs in its last character, so the submit is refused and the step stays.
        // That puts the error text into the capture and into the column check, where the card has
        // the most to fit.
        find<QLineEdit>(QStringLiteral("velmora_recovery_repeat"))->setText(QStringLiteral("Strong-pass2"));
        press(QStringLiteral("velmora_recovery_submit"));
        capture(QStringLiteral("account-recovery-new-password-") + language);
        expectInColumn({QStringLiteral("velmora_recovery_password"), QStringLiteral("velmora_recovery_repeat"), QStringLiteral("velmora_recovery_error"),
                        QStringLiteral("velmora_recovery_submit"), QStringLiteral("velmora_recovery_end")});
    }
}

TEST_F(AccountScreenTest, SignInAndRecoveryWithTheKeyboardAlone)
{
    VelmoraAccountPage* page = showPage(QStringLiteral("en"));
    ASSERT_EQ(focusedName(), QStringLiteral("velmora_email"));
    typeHere(QStringLiteral("ana@example.com"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("velmora_password"));
    typeHere(QStringLiteral("Wrong-pass1"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("velmora_submit"));
    // The Tab before this only proves that the button comes next. Going back to the password makes
    // Return send the form from a field, not by pressing the button.
    key(Qt::Key_Backtab);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000));
    EXPECT_EQ(service.calls.last(), QStringLiteral("signIn|ana@example.com|Wrong-pass1"));

    // Signed out again, the recovery from the same form.
    service.announce(std::nullopt);
    settle();
    ASSERT_EQ(page->card(), Card::credentials);
    QWidget* forgot = find(QStringLiteral("velmora_forgot_password"));
    ASSERT_NE(forgot, nullptr);
    int tabs = 0;
    // Stops after 20 Tabs, so a focus chain that never reaches the button fails the assertion
    // below instead of looping for ever.
    while (QApplication::focusWidget() != forgot && tabs++ < 20) {
        key(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), forgot) << "Tab reaches the forgotten password";
    key(Qt::Key_Space);
    settle();
    ASSERT_EQ(focusedName(), QStringLiteral("velmora_reset_email")) << "the dialog takes the keyboard";
    // Nothing is typed into the dialog: the address expected in the "reset" entry below comes from
    // the form, which kept it through signing in and out.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::recovery && !page->isBusy(); }, 60000));
    settle();
    EXPECT_EQ(focusedName(), QStringLiteral("velmora_recovery_code"));
    typeHere(QStringLiteral("12345678"));
    key(Qt::Key_Return);
    // Waits for the focus itself, since the next keys go to whatever holds it; typing earlier
    // could send the password to the code field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedName() == QStringLiteral("velmora_recovery_password"); }, 60000));
    typeHere(QStringLiteral("Strong-pass1"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("velmora_recovery_repeat"));
    typeHere(QStringLiteral("Strong-pass1"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000));
    // Only the last three entries matter, as the sign-in above is in the list too. Their order
    // shows that each step was sent once and in turn.
    EXPECT_EQ(service.calls.mid(service.calls.size() - 3),
              (QStringList{QStringLiteral("reset|ana@example.com"), QStringLiteral("verify|12345678"), QStringLiteral("complete|Strong-pass1")}));
    capture(QStringLiteral("account-recovered"));
}

} // namespace
} // namespace app::testing
