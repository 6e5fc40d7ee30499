// The PIN change dialog over the vault screen's window, as it opens and with a refused new PIN,
// and the account waiting screen of a signed-out device.
#include "account/scripted_account_service.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "palvex_pdf/ui/vault/vault_pin_change_dialog.h"
#include "ui/screens/screen_harness.h"
#include "ui/vault/vault_page_world.h"
#include "vault/secure_pin.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace app::testing {
namespace {

// The world first: it outlives the window, whose vault screen uses it until the end.
class VaultAccountPictures : public VaultPageWorld, public ScreenTest {
protected:
    // The screens' context with an account service whose account is signed out.
    const AppContext& withAccounts()
    {
        if (!accountContext_) {
            const AppContext& base = context();
            accountContext_ = std::make_unique<AppContext>(AppContext::Members{
                .repository = base.repository(),
                .language = base.language(),
                .messenger = base.messenger(),
                .timers = base.timers(),
                .accountService = &accounts,
            });
        }
        return *accountContext_;
    }

    ScriptedAccountService accounts;

private:
    std::unique_ptr<AppContext> accountContext_;
};

TEST_F(VaultAccountPictures, VaultPinChangeDialog)
{
    const std::shared_ptr<VaultRepository> vault = makeRepository(repository().rootDirectory() + QStringLiteral("/vault"));
    run(vault->createPin(securePin(QStringLiteral("482916"))));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("vault-pin-change-host"));
    show(page, QSize(1000, 760));
    VaultPinChangeRequest request;
    request.vault = vault;
    request.allowLocalChange = true;
    QCoro::Task<bool> showing = showVaultPinChangeDialog(page, std::move(request));
    (void)showing;
    ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("vault-pin-change-dialog")) != nullptr; }, 60'000));
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("vault-pin-change-current")), QStringLiteral("482916"));
    settle();
    capture(QStringLiteral("vault-pin-change-dialog"));
    expectSound();
    expectCentred(QStringLiteral("vault-pin-change-dialog"));
    EXPECT_EQ(rectOf(QStringLiteral("vault-pin-change-scroll")).width(), 460);
    EXPECT_TRUE(rectOf(QStringLiteral("vault-pin-change-rule")).isEmpty());

    // Eight characters, one of them refused, and the rule that says why.
    QTest::mouseClick(find<QToolButton>(QStringLiteral("vault-pin-change-format-8")), Qt::LeftButton);
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("vault-pin-change-new")), QStringLiteral("abcdefgh"));
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("vault-pin-change-repeat")), QStringLiteral("abcdefgx"));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("vault-pin-change-save")), Qt::LeftButton);
    settle();
    capture(QStringLiteral("vault-pin-change-refused"));
    expectSound();
    EXPECT_FALSE(rectOf(QStringLiteral("vault-pin-change-rule")).isEmpty());
}

TEST_F(VaultAccountPictures, VaultAccountWaiting)
{
    auto* page = new VaultPage(withAccounts(), {}, services());
    show(page, QSize(1000, 760));
    ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("vault-account-waiting-body")) != nullptr; }, 60'000));
    settle();
    capture(QStringLiteral("vault-account-sign-in"));
    expectSound();
    const QRect body = rectOf(QStringLiteral("vault-account-waiting-body"));
    EXPECT_LE(body.width(), 420 - 48);
    EXPECT_NEAR(body.center().x(), window().width() / 2, 2);
    EXPECT_FALSE(rectOf(QStringLiteral("vault-open-account")).isEmpty());

    // The other start states come from the account's row on the backend; the screen shows them
    // the same way whatever brought them, so they are set here as a load leaves them.
    auto& state = const_cast<detail::VaultPageState&>(page->state());
    state.accountStart = detail::AccountVaultStart::waitingSource;
    state.pinMessage = QStringLiteral("vault.openRetry");
    page->toggleBiometricAfterPin(detail::BiometricAfterPin::none); // changes nothing, shows the state anew
    settle();
    capture(QStringLiteral("vault-account-waiting-source"));
    expectSound();
    EXPECT_FALSE(rectOf(QStringLiteral("vault-account-retry")).isEmpty());
    EXPECT_FALSE(rectOf(QStringLiteral("vault-create-new-account-vault")).isEmpty());
    EXPECT_LT(rectOf(QStringLiteral("vault-account-waiting-message")).bottom(), rectOf(QStringLiteral("vault-account-retry")).top());

    state.accountStart = detail::AccountVaultStart::pairByEmail;
    state.pinMessage.reset();
    page->toggleBiometricAfterPin(detail::BiometricAfterPin::none); // changes nothing, shows the state anew
    settle();
    capture(QStringLiteral("vault-account-pair-by-email"));
    expectSound();
    EXPECT_EQ(find(QStringLiteral("vault-account-retry")), nullptr);
    EXPECT_EQ(find(QStringLiteral("vault-open-account")), nullptr);
}

} // namespace
} // namespace app::testing
