// The vault screen unlocked, and its privacy cover over the main window and a second window of
// the application once the application leaves the foreground, unlocked and then locked.
#include "palvex_pdf/ui/vault/vault_page.h"
#include "palvex_pdf/ui/vault/vault_privacy_cover.h"
#include "ui/screens/screen_harness.h"
#include "ui/vault/vault_page_world.h"
#include "vault/secure_pin.h"

#include <QLabel>
#include <QTest>

namespace app::testing {
namespace {

// The world first: it outlives the window, whose vault screen uses it until the end.
class VaultScreenTest : public VaultPageWorld, public ScreenTest {
protected:
    // Creates the PIN on the page's own vault and then runs the page's after-unlock step directly,
    // so a test gets an unlocked screen without typing into the lock screen.
    VaultPage* makePage()
    {
        auto* page = new VaultPage(context(), {}, services());
        run(page->vault().createPin(securePin(QStringLiteral("482916"))));
        page->afterUnlock();
        return page;
    }

    // Waits for the cover's fade to end on every surface.
    static void waitForCover(VaultPrivacyCover& cover)
    {
        // A surface counts as done when it has no graphics effect left. The surfaces are fetched
        // again on each poll, and an empty list passes at once, so a caller must check their
        // number itself. A failed assertion here ends only this helper, not the test that called
        // it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&cover] {
                const QList<QWidget*> surfaces = cover.surfaces();
                return std::all_of(surfaces.begin(), surfaces.end(), [](QWidget* s) { return s->graphicsEffect() == nullptr; });
            },
            60'000));
        settle();
    }
};

TEST_F(VaultScreenTest, VaultUnlocked)
{
    VaultPage* page = makePage();
    show(page, QSize(1000, 700));
    // Waits for the optional to be filled, whatever its value, because the checks below need the
    // page to know whether a vault exists.
    ASSERT_TRUE(QTest::qWaitFor([page] { return page->state().vaultConfigured.has_value(); }, 60'000));
    settle();
    capture(QStringLiteral("vault-unlocked"));
    expectSound();
    EXPECT_FALSE(rectOf(QStringLiteral("vault-reader-home")).isEmpty());
    EXPECT_FALSE(rectOf(QStringLiteral("vault-lock-now")).isEmpty());
    EXPECT_TRUE(rectOf(QStringLiteral("vault-reader-back")).isEmpty()) << "the first page has nowhere to go back to";
    EXPECT_FALSE(rectOf(QStringLiteral("vault-folder-empty")).isEmpty());
}

TEST_F(VaultScreenTest, VaultCoverOverEveryWindow)
{
    VaultPage* page = makePage();
    show(page, QSize(1000, 700));
    QWidget second;
    second.setWindowTitle(QStringLiteral("second"));
    second.setFixedSize(420, 260);
    // 540 + 420 is 960 and 400 + 260 is 660, so the second window lies wholly within the 1000 by
    // 700 asked for the main one.
    second.move(window().mapToGlobal(QPoint(540, 400)));
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));

    lifecycle.announce(AppLifecycleState::inactive);
    VaultPrivacyCover* cover = page->privacyCover();
    ASSERT_NE(cover, nullptr);
    waitForCover(*cover);
    capture(QStringLiteral("vault-cover-unlocked"));
    // One surface for each of the two windows. This also rules out the empty list that the wait
    // above would accept.
    ASSERT_EQ(cover->surfaces().size(), 2);
    for (QWidget* surface : cover->surfaces()) {
        EXPECT_EQ(surface->rect(), surface->window()->rect());
        auto* text = surface->findChild<QLabel*>(QStringLiteral("vault-privacy-cover-text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QStringLiteral("Bóveda oculta · Tocá para continuar"));
        EXPECT_TRUE(surface->rect().contains(text->geometry()));
        // The pixel is taken near the corner, and the mask drops the alpha byte so that only red,
        // green and blue are compared.
        const QImage picture = surface->grab().toImage();
        EXPECT_EQ(picture.pixelColor(4, 4).rgb() & 0xFFFFFF, VaultPrivacyCover::color & 0xFFFFFF);
    }

    // The cover fetched before the lock is used again afterwards: locking must change the text on
    // the surfaces already there.
    page->lockVault(true);
    settle();
    capture(QStringLiteral("vault-cover-locked"));
    for (QWidget* surface : cover->surfaces()) {
        EXPECT_EQ(surface->findChild<QLabel*>(QStringLiteral("vault-privacy-cover-text"))->text(),
                  QStringLiteral("Bóveda bloqueada · Tocá para ingresar tu PIN"));
    }
}

} // namespace
} // namespace app::testing
