// Guards the lock screen as a user drives it: a vault is created in each PIN format and opened
// again with it; a weak 8-character PIN, a mismatching confirmation and a change of format leave
// nothing typed behind; a full PIN submits by itself, once; a wrong PIN and the lock-out read as
// such, also on a new screen; an unlock that ends while the application is away does not count;
// a keyring that cannot be reached says so; and the body names the idle time actually set.
#include "palvex_pdf/ui/vault/vault_lock_screen.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "ui/vault/vault_page_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace app::testing {
namespace {

// Types and taps PINs on the real vault page and checks the page's state, its widgets and the
// vault store behind it. A page comes from open(), and enter() sends the PIN to the text field or
// to the page, depending on the format. A full PIN submits itself, so tests press no button but
// wait until the page is idle or the vault is unlocked. Before another page is opened, the old one
// is popped and its queued deletion carried out. Rounds that need a device without a vault empty
// the vault's folder and the keyring together.
class VaultPinEntryTest : public VaultPageFixture {
protected:
    // Null once the vault is open, which the tests use as the sign that the lock screen has gone.
    static VaultLockScreen* lockScreen(VaultPage* page) { return page->findChild<VaultLockScreen*>(); }
    static QLineEdit* field(VaultPage* page) { return page->findChild<QLineEdit*>(QStringLiteral("vault-pin-text")); }

    // Digits through the keyboard, as a user types them with the page focused.
    static void typeDigits(VaultPage* page, const QString& digits)
    {
        for (const QChar digit : digits) {
            QTest::keyClick(page, digit.toLatin1());
        }
    }
    // Digits through the pad.
    static void tapDigits(VaultPage* page, const QString& digits)
    {
        for (const QChar digit : digits) {
            // The pad's keys are named after their digit, so "4" is looked up as vault-pin-key-4.
            auto* key = page->findChild<QToolButton*>(QStringLiteral("vault-pin-key-") + digit);
            ASSERT_NE(key, nullptr);
            key->click();
        }
    }
    // The parameter hides the fixture's own `pin` here, so the PIN typed is always the caller's.
    static void enter(VaultPage* page, VaultPinFormat format, const QString& pin)
    {
        if (format == VaultPinFormat::alphanumeric8) {
            QTest::keyClicks(field(page), pin);
        } else {
            typeDigits(page, pin);
        }
    }
    // Idle says only that the work has ended, not that it succeeded, and it returns at once if
    // nothing was running. The outcome has to be checked afterwards.
    static void waitIdle(VaultPage* page) { VAULT_WAIT_FOR(!page->state().busy); }

    // A vault of this device with `pin`, locked.
    void createVaultWith(const QString& vaultPin)
    {
        const std::shared_ptr<VaultRepository> vault = makeRepository(vaultDirectory());
        run(vault->createPin(securePin(vaultPin)));
        vault->lock();
    }
};

TEST_F(VaultPinEntryTest, ANewVaultIsCreatedInEachFormatAndOpensWithThatPin)
{
    const struct {
        VaultPinFormat format;
        const char* segment;
        QString pin;
    } cases[] = {
        {VaultPinFormat::digits4, "vault-pin-format-4", QStringLiteral("4829")},
        {VaultPinFormat::digits6, "vault-pin-format-6", QStringLiteral("482916")},
        {VaultPinFormat::alphanumeric8, "vault-pin-format-8", QStringLiteral("Ab3dEf7h")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        // Both go, since the previous round left a vault in the folder and its secrets in the
        // keyring, and this page must come up in the create stage.
        QDir(vaultDirectory()).removeRecursively();
        keys.items.clear();
        QPointer<VaultPage> page = open({}, &withoutAccounts);
        ASSERT_EQ(page->state().pinStage, detail::PinStage::create);
        EXPECT_EQ(page->state().pinFormat, VaultPinFormat::digits6) << "a new vault starts with six digits";
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("vault-lock-body"))->text(), app::tr(page, QStringLiteral("vault.pinProtects")));
        page->findChild<QToolButton*>(QString::fromLatin1(c.segment))->click();
        ASSERT_EQ(page->state().pinFormat, c.format);

        // The last character moves the page to the confirm stage within the key press itself, so
        // the checks below need no wait.
        enter(page, c.format, c.pin);
        ASSERT_EQ(page->state().pinStage, detail::PinStage::confirm);
        // The first entry has been set aside for the comparison, and the confirmation starts from
        // nothing.
        EXPECT_TRUE(page->state().pin.empty());
        EXPECT_TRUE(page->state().initialPinChangeSettled);
        EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("vault-pin-format-row"))->isVisible()) << "the format is chosen once";
        if (c.format != VaultPinFormat::alphanumeric8) {
            // The pad types as the keyboard does.
            tapDigits(page, c.pin);
        } else {
            EXPECT_TRUE(field(page)->text().isEmpty());
            enter(page, c.format, c.pin);
        }
        VAULT_WAIT_FOR(page->vault().isUnlocked());
        // The vault can be unlocked before the page has finished its own work, so the widgets are
        // checked only once it is idle.
        waitIdle(page);
        EXPECT_EQ(page->findChild<VaultLockScreen*>(), nullptr);
        EXPECT_EQ(run(page->vault().configuredPinFormat()), c.format);

        // Locking keeps the same page and turns it to the unlock stage, where a single entry is
        // enough.
        page->lockVault();
        ASSERT_EQ(page->state().pinStage, detail::PinStage::unlock);
        enter(page, c.format, c.pin);
        VAULT_WAIT_FOR(page->vault().isUnlocked());
        navigator->popUntilFirst();
        // The page was left with its vault open. Clearing the grace keeps anything it holds from
        // reaching the next round.
        grace.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(VaultPinEntryTest, AWeakOrMismatchedPinOrAChangedFormatLeavesNothingTyped)
{
    QPointer<VaultPage> page = open({}, &withoutAccounts);
    page->findChild<QToolButton*>(QStringLiteral("vault-pin-format-8"))->click();
    EXPECT_EQ(field(page)->echoMode(), QLineEdit::Password);
    // The style hint is a Unicode code point, and 0x2022 is the bullet. The field is passed along
    // because the answer can depend on the widget's own style.
    EXPECT_EQ(field(page)->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field(page)), 0x2022);
    // Eight characters submit, but without a capital and a digit the PIN is refused before the
    // confirm stage, and nothing is stored.
    QTest::keyClicks(field(page), QStringLiteral("abcdefgh"));
    waitIdle(page);
    EXPECT_EQ(page->state().pinStage, detail::PinStage::create);
    EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.pin8Requirements"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("vault-pin-message"))->text(), app::tr(page, QStringLiteral("vault.pin8Requirements")));
    EXPECT_FALSE(run(page->vault().isConfigured()));

    // The field takes letters and digits only, and no more than eight.
    field(page)->clear();
    // The hyphen, the space and the underscore are dropped, which leaves "Ab1cDef2". Its eighth
    // character is the final 2, so the entry submits exactly there.
    QTest::keyClicks(field(page), QStringLiteral("Ab-1 c_Def2"));
    EXPECT_EQ(page->state().pinStage, detail::PinStage::confirm) << "the first eight accepted characters submit";
    EXPECT_TRUE(field(page)->text().isEmpty());
    // Well formed, but it ends in 3 where the first entry ended in 2.
    QTest::keyClicks(field(page), QStringLiteral("Ab1cDef3"));
    waitIdle(page);
    // A mismatch goes back to the first entry and not to another confirmation, as the slip may
    // have been in either. The chosen format stays.
    EXPECT_EQ(page->state().pinStage, detail::PinStage::create);
    EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.pinMismatch"));
    EXPECT_EQ(page->state().pinFormat, VaultPinFormat::alphanumeric8);
    EXPECT_TRUE(page->state().firstPin.empty());
    EXPECT_TRUE(field(page)->text().isEmpty());

    // Three characters are left unsubmitted, so that the change of format has something to
    // discard.
    QTest::keyClicks(field(page), QStringLiteral("Ab1"));
    page->findChild<QToolButton*>(QStringLiteral("vault-pin-format-4"))->click();
    EXPECT_TRUE(page->state().pin.empty());
    EXPECT_FALSE(page->state().pinMessage);
    typeDigits(page, QStringLiteral("12"));
    page->findChild<QToolButton*>(QStringLiteral("vault-pin-format-6"))->click();
    EXPECT_TRUE(page->state().pin.empty());
    // The accessible name counts the digits held, so it shows from outside that the "12" typed
    // under the four-digit format has gone.
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("vault-pin-dots"))->accessibleName(), QStringLiteral("0 de 6 dígitos ingresados"));
    typeDigits(page, QStringLiteral("12"));
    // Takes back the last digit only: "12" becomes "1".
    QTest::keyClick(page, Qt::Key_Backspace);
    EXPECT_EQ(page->state().pin.view(), QByteArrayView("1"));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("vault-pin-dots"))->accessibleName(), QStringLiteral("1 de 6 dígitos ingresados"));
    EXPECT_FALSE(run(page->vault().isConfigured()));
}

TEST_F(VaultPinEntryTest, AFullPinSubmitsOnceAndAShortOneWaits)
{
    createVaultWith(QStringLiteral("4829"));
    QPointer<VaultPage> page = open();
    ASSERT_EQ(page->state().pinFormat, VaultPinFormat::digits4) << "an existing vault keeps its format";
    typeDigits(page, QStringLiteral("4829"));
    // No events are processed between the last digit and this line, so the check has started but
    // cannot have been reported yet. The lines below test something only while it runs.
    ASSERT_TRUE(page->state().busy) << "the fourth digit submits at once";
    // One extra digit comes from the keyboard and one from the pad, as both ways in must be closed
    // during the check.
    typeDigits(page, QStringLiteral("5"));
    tapDigits(page, QStringLiteral("6"));
    EXPECT_EQ(page->state().pin.view(), QByteArrayView("4829")) << "keys are ignored while the PIN is checked";
    VAULT_WAIT_FOR(page->vault().isUnlocked());
    waitIdle(page);
    EXPECT_TRUE(page->state().pin.empty());
    navigator->popUntilFirst();
    grace.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QDir(vaultDirectory()).removeRecursively();
    keys.items.clear();
    createVaultWith(QStringLiteral("Ab3dEf7h"));
    page = open();
    ASSERT_EQ(page->state().pinFormat, VaultPinFormat::alphanumeric8);
    QTest::keyClicks(field(page), QStringLiteral("Ab3dEf7"));
    // Return on seven characters neither submits nor complains nor clears. The eighth character
    // alone then completes the PIN.
    QTest::keyClick(field(page), Qt::Key_Return);
    EXPECT_FALSE(page->state().busy);
    EXPECT_FALSE(page->state().pinMessage);
    EXPECT_EQ(page->state().pin.view(), QByteArrayView("Ab3dEf7"));
    QTest::keyClicks(field(page), QStringLiteral("h"));
    VAULT_WAIT_FOR(page->vault().isUnlocked());
}

TEST_F(VaultPinEntryTest, HoweverAnEntryEndsNeitherTheScreenNorTheFieldKeepsThePin)
{
    // One vault serves all rounds, since none of them changes it and only one enters a wrong PIN,
    // far from the lock-out.
    createVaultWith(QStringLiteral("Ab3dEf7h"));
    const struct {
        const char* what;
        QString typed;
        bool keyringGone;
        bool lockAfter;
    } cases[] = {
        {"locked while typing", QStringLiteral("Ab3"), false, true},
        {"a wrong PIN", QStringLiteral("Zz9yXw8v"), false, false},
        {"locked while checked", QStringLiteral("Ab3dEf7h"), false, true},
        {"the keyring gone", QStringLiteral("Ab3dEf7h"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<VaultPage> page = open();
        ASSERT_EQ(page->state().pinFormat, VaultPinFormat::alphanumeric8);
        // Set after open(), so that the page comes up normally and only the check of the PIN meets
        // the missing keyring.
        keys.missing = c.keyringGone;
        QTest::keyClicks(field(page), c.typed);
        // Only an unfinished entry can be looked at here; a full one has already been submitted.
        if (c.typed.size() < 8) {
            // The screen holds a copy of its own of what was typed, not the field's text.
            EXPECT_EQ(page->state().pin.view(), QByteArrayView(c.typed.toLatin1()));
        }
        // For the full PIN this lock comes while the check is still running, as no events were
        // processed since the last key. The lock must win even though the PIN is right.
        if (c.lockAfter) {
            page->lockVault();
        }
        waitIdle(page);
        EXPECT_TRUE(page->state().pin.empty());
        EXPECT_TRUE(page->state().firstPin.empty());
        ASSERT_NE(lockScreen(page), nullptr);
        EXPECT_TRUE(field(page)->text().isEmpty());
        // The keyring has to be back before the next page opens and asks for the vault's format.
        keys.missing = false;
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(VaultPinEntryTest, WrongPinsCountUpToTheLockOutThatANewScreenStillShows)
{
    createVault();
    QPointer<VaultPage> page = open();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        typeDigits(page, QStringLiteral("000000"));
        // Each attempt must end before the next begins, because keys are ignored during a check
        // and the digits would be lost.
        waitIdle(page);
        // Attempts one to four read as a wrong PIN; the fifth brings the lock-out.
        EXPECT_EQ(page->state().pinMessage, attempt < 5 ? QStringLiteral("vault.wrongPin") : QStringLiteral("vault.tooManyAttemptsRetry"));
        EXPECT_TRUE(page->state().pin.empty());
        EXPECT_EQ(page->state().pinStage, detail::PinStage::unlock);
    }
    navigator->popUntilFirst();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    page = open();
    // This is the right PIN, on a new page with a repository of its own. That it is still refused
    // shows that the lock-out is kept outside both.
    typeDigits(page, QString::fromLatin1(pin));
    waitIdle(page);
    EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.tooManyAttemptsRetry"));
    EXPECT_FALSE(page->vault().isUnlocked());
}

TEST_F(VaultPinEntryTest, AnUnlockThatEndsWhileAwayLeavesTheVaultLocked)
{
    createVault();
    QPointer<VaultPage> page = open();
    // Holds the repository directly, so that it can be asked about the unlock apart from what the
    // page shows.
    const std::shared_ptr<VaultRepository> vault = page->state().vault;
    typeDigits(page, QString::fromLatin1(pin));
    // The application has to go inactive during the check; with the check already over, the test
    // would show nothing.
    ASSERT_TRUE(page->state().busy);
    lifecycle.announce(AppLifecycleState::inactive);
    VAULT_WAIT_FOR(!page->state().busy);
    // An operation queued behind the unlock runs once the check has ended either way.
    EXPECT_THROW(run(vault->currentSyncStateFingerprint()), StateError);
    EXPECT_FALSE(vault->isUnlocked());
    lifecycle.announce(AppLifecycleState::resumed);
    // Coming back must not bring the discarded unlock into effect: the user has to enter the PIN
    // again.
    EXPECT_FALSE(vault->isUnlocked());
    ASSERT_NE(lockScreen(page), nullptr);
    EXPECT_EQ(page->state().pinStage, detail::PinStage::unlock);
}

TEST_F(VaultPinEntryTest, AnUnreachableKeyringSaysSoAndKeepsTheVaultLocked)
{
    const struct {
        const char* what;
        bool vaultExists;
        detail::PinStage stageAfter;
    } cases[] = {
        {"unlock", true, detail::PinStage::unlock},
        {"create", false, detail::PinStage::create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(vaultDirectory()).removeRecursively();
        keys.items.clear();
        keys.missing = false;
        if (c.vaultExists) {
            createVault();
        }
        QPointer<VaultPage> page = open({}, &withoutAccounts);
        // The keyring goes away (its collection locked, the session bus gone) after the screen came up.
        keys.missing = true;
        typeDigits(page, QString::fromLatin1(pin));
        // Creating a vault takes the PIN twice. The first entry only leads to the confirm stage,
        // and the second is the one that needs the keyring.
        if (!c.vaultExists) {
            typeDigits(page, QString::fromLatin1(pin));
        }
        waitIdle(page);
        EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.keyringUnavailable"));
        // After a failed creation the page is back at the first entry, not at the confirmation, so
        // both entries have to be typed again.
        EXPECT_EQ(page->state().pinStage, c.stageAfter);
        EXPECT_FALSE(page->vault().isUnlocked());
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("vault-pin-message"))->text(),
                  app::tr(page, QStringLiteral("vault.keyringUnavailable")));
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    keys.missing = false;
}

TEST_F(VaultPinEntryTest, AnUnreadableBindingKeepsTheVaultOpenWithoutAccountWork)
{
    createVault();
    // Only the reading of the binding is replaced by text that cannot be parsed. The vault's own
    // secrets stay readable, so the PIN still works.
    keys.readOverrides.insert(QString::fromLatin1(KeychainVelmoraVaultBindingStore::bindingKey), QStringLiteral("{not a binding"));
    QPointer<VaultPage> page = open();
    typeDigits(page, QString::fromLatin1(pin));
    // Waits for the status and not for the unlock, as the binding's failure is reported separately
    // and may come after it.
    VAULT_WAIT_FOR(page->state().syncStatus.has_value());
    EXPECT_EQ(page->state().syncStatus, QStringLiteral("vault.velmoraBindingUnavailable"));
    EXPECT_TRUE(page->vault().isUnlocked());
    EXPECT_FALSE(page->state().accountBinding);
    EXPECT_TRUE(page->state().idleDeadline.has_value()) << "the session guard runs all the same";
}

TEST_F(VaultPinEntryTest, TheBodyNamesTheIdleTimeSet)
{
    createVault();
    run(settings.setMinutes(1));
    QPointer<VaultPage> page = open();
    // The label is looked up anew at each call, so the checks hold even if the lock screen
    // replaces it.
    const auto body = [&page] { return page->findChild<QLabel*>(QStringLiteral("vault-lock-body"))->text(); };
    // The words after the number matter: "1 minuto sin" does not match the plural "minutos", so
    // the singular form is checked as well.
    EXPECT_TRUE(body().contains(QStringLiteral("Tras 1 minuto sin actividad"))) << body().toStdString();
    run(settings.setMinutes(10));
    // The page is the same one as before, so a change of the setting has to reach a lock screen
    // that is already shown.
    EXPECT_TRUE(body().contains(QStringLiteral("Tras 10 minutos sin actividad"))) << body().toStdString();
    run(language.setLocale(QLocale(QStringLiteral("en"))));
    VAULT_WAIT_FOR(body().contains(QStringLiteral("After 10 minutes without activity")));
}

} // namespace
} // namespace app::testing
