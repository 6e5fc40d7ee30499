// Guards leaving and returning to the vault screen: an unlocked vault left with back or home is
// held only for the same account and only until its deadline, reopening in time counts as
// activity, back closes what is open before it leaves, anything that changes who may see the
// vault locks it, and a screen that goes leaves nothing decrypted or lent behind.
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "ui/vault/vault_page_fixture.h"

#include <QAbstractButton>
#include <QLabel>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Every test starts with a vault that exists; the tests open the page and unlock it themselves,
// since how the page is entered and left is what they examine.
class VaultRouteHoldTest : public VaultPageFixture {
protected:
    void SetUp() override { createVault(); }

};

TEST_F(VaultRouteHoldTest, ReopeningBeforeTheDeadlineForTheSameAccountFindsTheVaultOpen)
{
    // The idle limit in these cases is 3 minutes. Two minutes away leaves one to spare, while
    // exactly three already counts as expired. The last two rows stay at one minute, so only the
    // change of account can refuse the vault.
    const struct {
        const char* what;
        std::chrono::seconds away;
        std::optional<QString> reopenAs;
        bool unlocked;
    } cases[] = {
        {"in time", 2min, QStringLiteral("ana"), true},
        {"after the deadline", 3min, QStringLiteral("ana"), false},
        {"another account", 1min, QStringLiteral("bea"), false},
        {"signed out", 1min, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sessionUser = QStringLiteral("ana");
        // The guarded pointer turns null when the page is deleted, which lets the test follow a
        // page that destroys itself on leaving.
        QPointer<VaultPage> first = open();
        unlock(first);
        // Sharing ownership keeps the repository alive after its page has gone, so its lock state
        // can still be asked.
        const std::shared_ptr<VaultRepository> vault = first->state().vault;
        ASSERT_TRUE(button(first, "vault-reader-back")->isVisible());
        button(first, "vault-reader-back")->click();
        expectScreenGone(first);
        EXPECT_TRUE(grace.holding()) << "the route hold comes before the lock of disposal";
        EXPECT_TRUE(vault->isUnlocked());

        pass(c.away);
        sessionUser = c.reopenAs;
        QPointer<VaultPage> second = open();
        EXPECT_EQ(second->vault().isUnlocked(), c.unlocked);
        EXPECT_EQ(second->state().resumedFromGrace, c.unlocked);
        // Looks at the first page's repository, not the second's: a refused vault must be locked
        // itself, not merely hidden behind a new lock screen.
        EXPECT_FALSE(vault->isUnlocked() && !c.unlocked) << "a held vault not taken back is locked";
        if (c.unlocked) {
            // The reopened page must have taken over the very same repository, not unlocked
            // another one.
            EXPECT_EQ(&second->vault(), vault.get());
            // After two minutes away only one would be left of the old period; a full three from
            // now shows that the deadline was renewed.
            EXPECT_EQ(second->state().idleDeadline->wall.microsecondsSinceEpoch(), wall.now + std::chrono::microseconds(3min).count())
                << "reopening counts as activity";
            EXPECT_NE(second->findChild<QWidget*>(QStringLiteral("vault-browser")), nullptr);
        } else {
            EXPECT_NE(second->findChild<QWidget*>(QStringLiteral("vault-lock-screen")), nullptr);
        }
        // Leaving an unlocked page can hold its vault again, so the grace is cleared last, after
        // the page is popped and deleted. Deferred deletes are sent explicitly because the test
        // has not returned to an event loop that would carry them out.
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        grace.clear();
    }
}

TEST_F(VaultRouteHoldTest, BackClosesTheDocumentThenTheFolderThenLeaves)
{
    QPointer<VaultPage> page = open();
    unlock(page);
    const VaultFolder outer = run(page->vault().createFolder(QStringLiteral("Outer")));
    const VaultFolder inner = run(page->vault().createFolder(QStringLiteral("Inner"), outer.id));
    // Sets up three levels to go back through: a document, the inner folder that contains it, and
    // the outer folder above that.
    page->showFolder(inner.id);
    page->showDocument(VaultDocument{QStringLiteral("d"), QStringLiteral("a.pdf"), wallNow(), inner.id}, SecureBytes(QByteArrayView("%PDF-1.4")));

    // The system's back (Esc, the navigator) asks the page first.
    EXPECT_FALSE(navigator->maybePop());
    // The refused pop still did one step of work: the document and its decrypted bytes are gone,
    // while the folder stays as it was.
    EXPECT_FALSE(page->state().openDocument);
    EXPECT_FALSE(page->state().openBytes);
    EXPECT_EQ(page->state().currentFolderId, inner.id);

    // Without these two minutes the old and the renewed deadline would be equal and the check
    // below would prove nothing.
    pass(2min);
    button(page, "vault-reader-back")->click();
    EXPECT_EQ(page->state().currentFolderId, outer.id);
    EXPECT_EQ(page->state().idleDeadline->wall.microsecondsSinceEpoch(), wall.now + std::chrono::microseconds(3min).count())
        << "moving up a folder is activity";
    button(page, "vault-reader-back")->click();
    // No folder id stands for the top level. Reaching it does not leave the page yet; that takes
    // one more press.
    EXPECT_EQ(page->state().currentFolderId, std::nullopt);
    EXPECT_EQ(navigator->currentPage(), page);
    button(page, "vault-reader-back")->click();
    expectScreenGone(page);
    EXPECT_TRUE(grace.holding());
}

TEST_F(VaultRouteHoldTest, HomeAndTheLockButtonShowOnlyWhileUnlockedAndHomeHoldsTheVault)
{
    QPointer<VaultPage> page = open();
    EXPECT_FALSE(shown(page, "vault-reader-home"));
    EXPECT_FALSE(shown(page, "vault-lock-now"));
    unlock(page);
    ASSERT_TRUE(shown(page, "vault-lock-now"));
    // Locking by hand keeps the page and swaps in the lock screen, so the same page can be
    // unlocked again further down.
    button(page, "vault-lock-now")->click();
    EXPECT_FALSE(page->vault().isUnlocked());
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("vault-lock-screen")), nullptr);
    EXPECT_FALSE(shown(page, "vault-reader-home"));

    unlock(page);
    ASSERT_TRUE(shown(page, "vault-reader-home"));
    button(page, "vault-reader-home")->click();
    expectScreenGone(page);
    EXPECT_TRUE(grace.holding());
}

TEST_F(VaultRouteHoldTest, WhoMaySeeTheVaultChangingLocksIt)
{
    // Each change receives the fixture as a parameter, so the lambdas need no capture. The flag
    // tells whether the page must also show the message that the library is locked.
    const struct {
        const char* what;
        std::function<void(VaultRouteHoldTest&)> change;
        bool libraryLocked;
    } cases[] = {
        {"another account signs in", [](VaultRouteHoldTest& t) { t.accounts.announce(account(QStringLiteral("bea"))); }, false},
        {"signed out", [](VaultRouteHoldTest& t) { t.accounts.announce(std::nullopt); }, false},
        {"library inaccessible",
         [](VaultRouteHoldTest& t) {
             // Access is set up for one account before another is made the active one; that
             // mismatch, with no account event announced, is what has to lock the vault.
             t.repository.configureAccountAccess(true, QStringLiteral("ana"), false);
             t.repository.setActiveAccountId(QStringLiteral("bea"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts account access back before each case, so that no case starts from what an earlier
        // one configured.
        repository.configureAccountAccess(false, std::nullopt, false);
        QPointer<VaultPage> page = open();
        unlock(page);
        c.change(*this);
        // The lock may come only after events have been processed, so it is waited for rather than
        // checked at once.
        VAULT_WAIT_FOR(!page->vault().isUnlocked());
        auto* locked = page->findChild<QLabel*>(QStringLiteral("vault-library-locked"));
        EXPECT_EQ(locked != nullptr, c.libraryLocked);
        if (c.libraryLocked) {
            EXPECT_EQ(locked->text(), app::tr(page, QStringLiteral("account.libraryLocked")));
            // With the library locked the back button is hidden as well, unlike in the account
            // cases, where this is not checked.
            EXPECT_FALSE(button(page, "vault-reader-back")->isVisible());
        }
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The page was left with its vault already locked, so there must be nothing for the grace
        // to hold.
        EXPECT_FALSE(grace.holding());
    }
}

TEST_F(VaultRouteHoldTest, AnAccountEventForTheSameAccountKeepsTheVaultOpen)
{
    QPointer<VaultPage> page = open();
    unlock(page);
    accounts.announce(account(QStringLiteral("ana")));
    // Gives queued reactions to the account event a chance to run; otherwise the vault might look
    // open only because nothing had happened yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->vault().isUnlocked());
}

TEST_F(VaultRouteHoldTest, AScreenThatGoesZeroFillsTheLentScanAndLocksWhatItDidNotHold)
{
    // The buffer belongs to the test and the page gets only a pointer to it. It is declared before
    // the page is opened and outlives it, so its contents can be read after the page has gone.
    SecureBytes scan(QByteArrayView("%PDF-1.7 scanned page"));
    const std::size_t size = scan.size();
    VaultPageRequest request;
    request.scanBytes = &scan;
    request.scanName = QStringLiteral("Escaneo");
    QPointer<VaultPage> page = open(request);
    unlock(page);
    const std::shared_ptr<VaultRepository> vault = page->state().vault;
    // Going away before the pop is what makes the difference here: leaving in the foreground would
    // hold the vault, leaving from the background must lock it.
    lifecycle.announce(AppLifecycleState::hidden);
    navigator->popUntilFirst();
    expectScreenGone(page);
    // The size must be unchanged, because the check for zeros would also pass on a buffer that had
    // simply been emptied.
    ASSERT_EQ(scan.size(), size);
    EXPECT_TRUE(std::all_of(scan.data(), scan.data() + size, [](std::uint8_t b) { return b == 0; }));
    EXPECT_FALSE(grace.holding()) << "a vault left while away is not held";
    EXPECT_FALSE(vault->isUnlocked());
}

} // namespace
} // namespace app::testing
