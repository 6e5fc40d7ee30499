// The lock screen in the three PIN formats, creating a vault and entering the PIN of an existing
// one, with a PIN partly typed.
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/vault/vault_lock_screen.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "ui/screens/screen_harness.h"
#include "ui/vault/vault_page_world.h"
#include "vault/secure_pin.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace app::testing {
namespace {

// The world first: it outlives the window, whose vault screen uses it until the end.
class VaultLockScreenPictures : public VaultPageWorld, public ScreenTest {
protected:
    // Returns only once the lock screen exists as a child of the page, so the steps after it can
    // look up its widgets by name at once.
    VaultPage* showPage()
    {
        auto* page = new VaultPage(context(), {}, services());
        show(page, QSize(1000, 760));
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->findChild<VaultLockScreen*>() != nullptr; }, 60'000));
        settle();
        return page;
    }

    // Types the start of a PIN as a user would: into the field, or on the keyboard for the pad.
    void typePartly(VaultPage* page, const QString& typed)
    {
        // The text field is there for the eight-character format only. When the look-up finds
        // none, the pad is on screen and the key presses go to the page itself.
        if (auto* text = find<QLineEdit>(QStringLiteral("vault-pin-text"))) {
            QTest::keyClicks(text, typed);
        } else {
            for (const QChar digit : typed) {
                QTest::keyClick(page, digit.toLatin1());
            }
        }
        settle();
    }

    void createVaultWith(const QString& pin)
    {
        // The page later builds a repository of its own through services(). The two share only the
        // folder and the in-memory keyring, so the vault has to be complete in those.
        const std::shared_ptr<VaultRepository> vault = makeRepository(repository().rootDirectory() + QStringLiteral("/vault"));
        run(vault->createPin(securePin(pin)));
        vault->lock();
    }

    // The column's facts: no wider than 380, centred, the pad 276 wide under it when shown.
    void expectColumn(bool pad)
    {
        expectSound();
        const QRect title = rectOf(QStringLiteral("vault-lock-title"));
        ASSERT_FALSE(title.isEmpty());
        EXPECT_LE(title.width(), VaultLockScreen::maxWidth);
        // Two pixels of slack absorb integer rounding: a title 380 wide in a window 1000 wide runs
        // from 310 to 689, its centre comes out as 499, and half the window is 500.
        EXPECT_NEAR(title.center().x(), window().width() / 2, 2);
        const QRect padArea = rectOf(QStringLiteral("vault-pin-pad"));
        // An empty rectangle stands for a widget that is not shown, so this one comparison checks
        // both that the pad is there and that it is absent.
        EXPECT_EQ(padArea.isEmpty(), !pad);
        if (pad) {
            EXPECT_EQ(padArea.width(), VaultLockScreen::padWidth);
            EXPECT_NEAR(padArea.center().x(), window().width() / 2, 2);
            EXPECT_FALSE(rectOf(QStringLiteral("vault-pin-dots")).isEmpty());
            EXPECT_GT(padArea.top(), rectOf(QStringLiteral("vault-pin-dots")).bottom());
        } else {
            EXPECT_FALSE(rectOf(QStringLiteral("vault-pin-text")).isEmpty());
        }
    }
};

TEST_F(VaultLockScreenPictures, VaultCreatePin)
{
    VaultPage* page = showPage();
    const struct {
        const char* segment;
        const char* picture;
        QString typed;
    } cases[] = {
        {"vault-pin-format-4", "vault-create-pin-4", QStringLiteral("48")},
        {"vault-pin-format-6", "vault-create-pin-6", QStringLiteral("482")},
        {"vault-pin-format-8", "vault-create-pin-8", QStringLiteral("Ab3d")},
    };
    // One page serves all three rounds, so what the previous format left typed must go with the
    // click on the next. After "48", typing "482" has to give "482" and not "48482".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        QTest::mouseClick(find<QToolButton>(QString::fromLatin1(c.segment)), Qt::LeftButton);
        // Each sample is shorter than its format (2 of 4, 3 of 6, 4 of 8), because a full PIN
        // would submit itself and leave the stage being pictured.
        typePartly(page, c.typed);
        capture(QString::fromLatin1(c.picture));
        expectColumn(c.typed.front().isDigit());
        EXPECT_FALSE(rectOf(QStringLiteral("vault-pin-format")).isEmpty());
        EXPECT_EQ(QString::fromLatin1(page->state().pin.view()), c.typed);
    }
    EXPECT_FALSE(rectOf(QStringLiteral("vault-pin-requirements")).isEmpty());
}

TEST_F(VaultLockScreenPictures, VaultEnterPin)
{
    const struct {
        QString pin;
        const char* picture;
        QString typed;
    } cases[] = {
        {QStringLiteral("4829"), "vault-enter-pin-4", QStringLiteral("4")},
        {QStringLiteral("482916"), "vault-enter-pin-6", QStringLiteral("4829")},
        {QStringLiteral("Ab3dEf7h"), "vault-enter-pin-8", QStringLiteral("Ab3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        // The folder and the keyring entries are cleared together, so that each round starts as a
        // device without a vault.
        QDir(repository().rootDirectory() + QStringLiteral("/vault")).removeRecursively();
        keys.items.clear();
        createVaultWith(c.pin);
        // A new page is needed in each round, as the format is taken from the vault that was just
        // stored.
        typePartly(showPage(), c.typed);
        capture(QString::fromLatin1(c.picture));
        expectColumn(c.pin.front().isDigit() && c.pin.size() < 8);
        EXPECT_TRUE(rectOf(QStringLiteral("vault-pin-format")).isEmpty()) << "the format is the vault's";
        EXPECT_TRUE(rectOf(QStringLiteral("vault-pin-requirements")).isEmpty());
    }
}

} // namespace
} // namespace app::testing
