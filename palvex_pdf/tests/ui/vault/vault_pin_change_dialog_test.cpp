// Guards the PIN change dialog as a user drives it over a real vault store: a new PIN equal to
// the current one, of the wrong form, or repeated wrongly starts nothing; a change of format
// empties the new PIN; the local path settles a change an earlier attempt left prepared and then
// changes the PIN; a wrong current PIN and the lock-out read as such; a lock closes the dialog
// with empty fields; and its texts come from its own three tables.
#include "palvex_pdf/l10n/copy_table.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/vault/vault_pin_change_copy.h"
#include "palvex_pdf/ui/vault/vault_pin_change_dialog.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"
#include "ui/vault/vault_page_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QToolButton>

namespace app::testing {
namespace {

// Drives the PIN change dialog through its named widgets over a real, unlocked vault, and checks
// both what it shows and which PIN opens the vault afterwards. A test takes the vault from
// unlockedVault(), opens the dialog with show(), fills it with enter() and presses save(). The
// dialog's answer arrives later in `result`, which stays empty while the dialog is open, so tests
// wait for it before they go on. `active` answers the request's question whether the caller is
// still there.
class VaultPinChangeDialogTest : public VaultPageFixture {
protected:
    // The fixture's vault, unlocked.
    std::shared_ptr<VaultRepository> unlockedVault()
    {
        createVault();
        // This is a second repository over the same folder and keyring, since createVault() locks
        // and drops the one it made.
        std::shared_ptr<VaultRepository> vault = makeRepository(vaultDirectory());
        EXPECT_EQ(run(vault->unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::success);
        return vault;
    }

    // Shows the dialog over the window; `result` is set when it closes.
    void show(const std::shared_ptr<VaultRepository>& vault, bool allowLocalChange = true)
    {
        VaultPinChangeRequest request;
        request.vault = vault;
        request.allowLocalChange = allowLocalChange;
        // The flag is read at each call and not copied, so a test can change it after the request
        // is made.
        request.isActive = [this] { return active; };
        // Without this, a second show() in one test would find the answer of the first dialog and
        // its wait would end at once.
        result.reset();
        // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in
        // the coroutine's frame, while captures would die with the lambda when show() returns,
        // long before the dialog closes.
        const auto showing = [](QWidget* over, VaultPinChangeRequest made, std::optional<bool>* into) -> QCoro::Task<> {
            *into = co_await showVaultPinChangeDialog(over, std::move(made));
        };
        // The task handle is dropped when show() returns, and the coroutine goes on by itself
        // until the dialog closes. It then writes through a pointer to a member, which is still
        // alive, and not to a local.
        QCoro::Task<> task = showing(home, std::move(request), &result);
        (void)task;
        // The assertion inside the macro returns from show() only. The calling test runs on after
        // a failure here.
        VAULT_WAIT_FOR(window->findChild<QWidget*>(QStringLiteral("vault-pin-change-dialog")) != nullptr);
    }

    template <typename T = QWidget> T* find(const char* name) const { return window->findChild<T*>(QString::fromLatin1(name)); }
    QLineEdit* field(const char* name) const { return find<QLineEdit>(name); }
    // The message under a field, or nothing.
    QString messageUnder(const char* name) const
    {
        // The message belongs to the LabeledField around the line edit. The text "(no field)"
        // keeps a changed widget structure from passing as "no message" in the checks for an empty
        // one.
        auto* labelled = qobject_cast<LabeledField*>(field(name)->parentWidget());
        return labelled != nullptr ? labelled->errorText().value_or(QString()) : QStringLiteral("(no field)");
    }
    void enter(const QString& current, const QString& next, const QString& repeat)
    {
        // Only the first element names std::pair; the other two braces take their type from it.
        for (const auto& [name, text] : {std::pair{"vault-pin-change-current", current}, {"vault-pin-change-new", next}, {"vault-pin-change-repeat", repeat}}) {
            // Key clicks add to what is there, so a second enter() in one test would otherwise
            // extend the earlier text.
            field(name)->clear();
            QTest::keyClicks(field(name), text);
        }
    }
    void save() { find<QAbstractButton>("vault-pin-change-save")->click(); }
    // Spanish, because the fixture's language controller starts with that locale.
    QString copy(const char* key) const { return VaultPinChangeCopy::table().forLanguage(QStringLiteral("es"), QString::fromLatin1(key)); }

    bool active = true;
    std::optional<bool> result;
};

TEST_F(VaultPinChangeDialogTest, ANewPinOfTheWrongFormOrEqualToTheCurrentStartsNothing)
{
    const std::shared_ptr<VaultRepository> vault = unlockedVault();
    show(vault);
    EXPECT_FALSE(find("vault-pin-change-rule")->isVisible()) << "six digits to begin with";

    // Two mistakes at once: the current PIN has four digits where the vault's has six, and the
    // repetition ends in 7 instead of 6. Each must be reported under its own field, and the new
    // PIN, which is well formed, under none.
    enter(QStringLiteral("4829"), QStringLiteral("482916"), QStringLiteral("482917"));
    save();
    EXPECT_EQ(messageUnder("vault-pin-change-current"), copy("invalidCurrent"));
    EXPECT_TRUE(messageUnder("vault-pin-change-new").isEmpty());
    EXPECT_EQ(messageUnder("vault-pin-change-repeat"), copy("mismatch"));

    // All three entries are well formed and agree, so only the equality of new and current PIN is
    // left to object to.
    enter(QString::fromLatin1(pin), QString::fromLatin1(pin), QString::fromLatin1(pin));
    save();
    EXPECT_EQ(messageUnder("vault-pin-change-new"), copy("same"));
    EXPECT_TRUE(messageUnder("vault-pin-change-current").isEmpty());

    // A change of format empties both new fields and shows the rule of eight characters.
    find<QToolButton>("vault-pin-change-format-8")->click();
    EXPECT_TRUE(field("vault-pin-change-new")->text().isEmpty());
    EXPECT_TRUE(field("vault-pin-change-repeat")->text().isEmpty());
    EXPECT_EQ(field("vault-pin-change-current")->text(), QString::fromLatin1(pin));
    EXPECT_TRUE(find("vault-pin-change-rule")->isVisible());
    // Each sample has eight characters and fails on their kinds alone: the first lacks a capital
    // and a digit, the second a digit, the third a small letter.
    for (const QString& weak : {QStringLiteral("abcdefgh"), QStringLiteral("Abcdefgh"), QStringLiteral("ABCDEFG1")}) {
        enter(QString::fromLatin1(pin), weak, weak);
        save();
        EXPECT_EQ(messageUnder("vault-pin-change-new"), copy("invalidNew")) << weak.toStdString();
    }
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(run(vault->loadPendingPinChange()).has_value()) << "nothing was prepared";
    // Locking and opening again with the old PIN shows that none of the refused attempts reached
    // the stored vault.
    vault->lock();
    EXPECT_EQ(run(vault->unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::success);
}

TEST_F(VaultPinChangeDialogTest, TheLocalPathSettlesAStalePreparedChangeFirstAndChangesThePin)
{
    const std::shared_ptr<VaultRepository> vault = unlockedVault();
    // An earlier attempt prepared a change and never finished it.
    (void)run(vault->preparePinChange(securePin(QString::fromLatin1(pin)), [] { return true; }, securePin(QStringLiteral("111111"))));
    // The test means something only if a change really is pending before the dialog opens.
    ASSERT_TRUE(run(vault->loadPendingPinChange()).has_value());

    show(vault);
    find<QToolButton>("vault-pin-change-format-8")->click();
    enter(QString::fromLatin1(pin), QStringLiteral("Ab3dEf7h"), QStringLiteral("Ab3dEf7h"));
    save();
    VAULT_WAIT_FOR(result.has_value());
    EXPECT_EQ(result, true);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("vault-pin-change-dialog")), nullptr);
    EXPECT_EQ(run(vault->configuredPinFormat()), VaultPinFormat::alphanumeric8);
    vault->lock();
    // Of the stale, the old and the new PIN only the last may open the vault. The two wrong tries
    // before it are too few for the lock-out, which the lock screen's test meets at the fifth.
    EXPECT_EQ(run(vault->unlock(securePin(QStringLiteral("111111")))).status, VaultUnlockStatus::wrongPin) << "the stale change was dropped";
    EXPECT_EQ(run(vault->unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::wrongPin);
    EXPECT_EQ(run(vault->unlock(securePin(QStringLiteral("Ab3dEf7h")))).status, VaultUnlockStatus::success);
}

TEST_F(VaultPinChangeDialogTest, AWrongCurrentPinCountsUpToTheLockOutAndAnUnboundVaultWithoutLocalChangeIsRefused)
{
    const std::shared_ptr<VaultRepository> vault = unlockedVault();
    show(vault);
    QStringList shown;
    // The loop ends at the first lock-out message. The bound of eight only keeps it from running
    // on if that never comes, and then the check of the last message fails.
    for (int attempt = 1; attempt <= 8 && !shown.contains(copy("locked")); ++attempt) {
        // Six digits are the right form for this vault, so the entry passes the checks of the
        // fields and the vault itself has to refuse the PIN.
        enter(QStringLiteral("000000"), QStringLiteral("135790"), QStringLiteral("135790"));
        save();
        // The save button being enabled again marks the end of an attempt; the error text is read
        // only after that.
        VAULT_WAIT_FOR(find("vault-pin-change-save")->isEnabled());
        shown << find<QLabel>("vault-pin-change-error")->text();
    }
    EXPECT_EQ(shown.first(), copy("wrong"));
    EXPECT_EQ(shown.last(), copy("locked"));
    EXPECT_FALSE(result.has_value()) << "a failure keeps the dialog open";
    find<QAbstractButton>("vault-pin-change-cancel")->click();
    VAULT_WAIT_FOR(result.has_value());
    EXPECT_EQ(result, false);

    // The vault is still unlocked but its PIN is locked out by now. The message is nevertheless
    // "unavailable", so the refusal comes before the PIN is looked at, and the text can be read
    // without waiting.
    show(vault, false);
    enter(QString::fromLatin1(pin), QStringLiteral("135790"), QStringLiteral("135790"));
    save();
    EXPECT_EQ(find<QLabel>("vault-pin-change-error")->text(), copy("unavailable"));
    QTest::keyClick(field("vault-pin-change-new"), Qt::Key_Escape);
    VAULT_WAIT_FOR(result.has_value());
    EXPECT_EQ(result, false) << "Escape closes while nothing runs";
}

TEST_F(VaultPinChangeDialogTest, ALockWhileOpenClosesTheDialogWithFalseAndEmptyFields)
{
    const std::shared_ptr<VaultRepository> vault = unlockedVault();
    show(vault);
    enter(QString::fromLatin1(pin), QStringLiteral("135790"), QStringLiteral("1357"));
    vault->lock();
    // No events are processed between the lock and these checks, so the fields have to be emptied
    // within lock() itself and not when the dialog goes away later.
    for (const char* name : {"vault-pin-change-current", "vault-pin-change-new", "vault-pin-change-repeat"}) {
        EXPECT_TRUE(field(name)->text().isEmpty()) << name;
    }
    VAULT_WAIT_FOR(result.has_value());
    EXPECT_EQ(result, false);

    // Not even shown for a caller that went meanwhile.
    EXPECT_EQ(run(vault->unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::success);
    active = false;
    // The request is built by hand because show() waits for a dialog to appear, and here none may.
    VaultPinChangeRequest request;
    request.vault = vault;
    request.allowLocalChange = true;
    request.isActive = [this] { return active; };
    EXPECT_FALSE(run(showVaultPinChangeDialog(home, std::move(request))));
}

TEST_F(VaultPinChangeDialogTest, EachFailureHasItsOwnText)
{
    // Several failures share a text on purpose of the table: a pending change reads like an
    // unconfirmed one, and a signed-out account, a different vault and a StateError all end in
    // "failed".
    const struct {
        std::exception_ptr failure;
        const char* key;
    } cases[] = {
        {std::make_exception_ptr(VaultWrongPinException()), "wrong"},
        {std::make_exception_ptr(VaultPinLockedException()), "locked"},
        {std::make_exception_ptr(VaultPinChangePendingException()), "unconfirmed"},
        {std::make_exception_ptr(AccountVaultPinChangeException(AccountVaultPinChangeFailure::backendUnavailable)), "backend"},
        {std::make_exception_ptr(AccountVaultPinChangeException(AccountVaultPinChangeFailure::credentialUnavailable)), "credential"},
        {std::make_exception_ptr(AccountVaultPinChangeException(AccountVaultPinChangeFailure::changedElsewhere)), "elsewhere"},
        {std::make_exception_ptr(AccountVaultPinChangeException(AccountVaultPinChangeFailure::unconfirmed)), "unconfirmed"},
        {std::make_exception_ptr(AccountVaultPinChangeException(AccountVaultPinChangeFailure::signedOut)), "failed"},
        {std::make_exception_ptr(AccountVaultPinChangeException(AccountVaultPinChangeFailure::differentVault)), "failed"},
        {std::make_exception_ptr(StateError(QStringLiteral("A cloud-bound Vault requires its account coordinator."))), "failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vaultPinChangeFailureKey(c.failure), QString::fromLatin1(c.key)) << c.key;
    }
}

TEST_F(VaultPinChangeDialogTest, ItsTextsComeFromItsOwnTablesInTheLocalesLanguage)
{
    const QStringList tableKeys = VaultPinChangeCopy::table().keysOf(QStringLiteral("es"));
    // The Spanish table is the reference for the others. A text added to or removed from it
    // changes this number too.
    EXPECT_EQ(tableKeys.size(), 26);
    EXPECT_EQ(QSet<QString>(tableKeys.begin(), tableKeys.end()).size(), tableKeys.size()) << "no key twice";
    for (const char* code : {"en", "pt"}) {
        // The lists are compared whole, so the languages must agree in the order of their keys as
        // well as in the keys.
        EXPECT_EQ(VaultPinChangeCopy::table().keysOf(QString::fromLatin1(code)), tableKeys) << code;
    }
    for (const char* code : {"es", "en", "pt"}) {
        for (const QString& key : tableKeys) {
            EXPECT_FALSE(VaultPinChangeCopy::table().rawText(QString::fromLatin1(code), key).trimmed().isEmpty()) << code << " " << key.toStdString();
        }
    }

    const std::shared_ptr<VaultRepository> vault = unlockedVault();
    const struct {
        const char* locale;
        const char* title;
        const char* save;
    } cases[] = {
        {"en", "Change Vault PIN", "Change PIN"},
        {"pt", "Alterar PIN do Cofre", "Alterar PIN"},
        {"fr", "Cambiar PIN de la Bóveda", "Cambiar PIN"},
    };
    // There is no French table, so the last row expects the Spanish texts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        run(language.setLocale(QLocale(QString::fromLatin1(c.locale))));
        show(vault);
        EXPECT_EQ(find<QLabel>("dialog-title")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(find<QAbstractButton>("vault-pin-change-save")->text(), QString::fromUtf8(c.save));
        find<QAbstractButton>("vault-pin-change-cancel")->click();
        VAULT_WAIT_FOR(result.has_value());
        // Carries out deletions still queued for the closed dialog, so that the next round's
        // look-ups by name cannot meet its widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace app::testing
