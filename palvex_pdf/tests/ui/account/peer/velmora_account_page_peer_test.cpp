// Guards the account page over the real account service and the devserver: a recovery that does
// not reach a new password through the mailed code (typed with spaces); a cancelled recovery that
// hides the account the code signed in; a wrong password that never offers, or wrongly runs, the
// sign-in of an older account; a lookup held past the page's bound left loading; a saved session
// of another library owner shown as a load failure instead of explained.
#include "account/peer/account_service_fixture.h"
#include "ui/account/velmora_account_page_driver.h"

namespace app::testing {
namespace {

using backend::testing::DevServerControl;
using Card = VelmoraAccountPage::Card;

const QString newPassword = QStringLiteral("Fresh-Horse-42");
const QString userPath = QStringLiteral("/auth/v1/user");

class AccountPagePeerTest : public AccountServiceTest, protected AccountPageWindow {
protected:
    void TearDown() override
    {
        if (server) {
            // Anything still held for this test's account is answered before the page goes.
            for (const QString& scope : scopes) {
                server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), scope}});
            }
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60000));
        delete navigator;
        navigator = nullptr;
        settleEvents();
    }

    // A confirmed account signed out on its device, and the page over that device's service.
    VelmoraAccountPage* signedOutPage(AccountDevice& device, const QString& label, int pagesBelow = 0)
    {
        email = signedUp(device, label);
        scopes << email;
        run(device.service->signOut());
        VelmoraAccountPage* page = open(device.service.get(), {}, pagesBelow);
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
        return page;
    }
    // Requests the code for `email` and types it, with spaces around it, on the recovery card.
    void verifyMailedCode(VelmoraAccountPage* page)
    {
        type(QStringLiteral("velmora_email"), email);
        press(QStringLiteral("velmora_forgot_password"));
        inDialog<QAbstractButton>(QStringLiteral("velmora_reset_action"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::recovery && !page->isBusy(); }, 60000));
        const QString code = server->latestCode(email, QStringLiteral("recovery"));
        ASSERT_EQ(code.size(), 8);
        type(QStringLiteral("velmora_recovery_code"), QStringLiteral(" ") + code + QStringLiteral(" "));
        press(QStringLiteral("velmora_recovery_verify"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
        ASSERT_TRUE(shown(QStringLiteral("velmora_recovery_password"))) << banner().toStdString();
    }

    QString email;
    QStringList scopes;
};

TEST_F(AccountPagePeerTest, ARecoveryThroughTheMailboxSetsTheNewPasswordAndReturnsHome)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    VelmoraAccountPage* page = signedOutPage(*device, QStringLiteral("page-recovery"), 1);
    verifyMailedCode(page);
    EXPECT_EQ(page->card(), Card::recovery) << "the signed-in account stays hidden until the recovery ends";
    type(QStringLiteral("velmora_recovery_password"), newPassword);
    type(QStringLiteral("velmora_recovery_repeat"), newPassword);
    press(QStringLiteral("velmora_recovery_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1; }, 60000)) << banner().toStdString();
    ASSERT_TRUE(device->service->currentAccount().has_value());
    EXPECT_EQ(device->service->currentAccount()->email, email);

    // The new password is the account's password now.
    run(device->service->signOut());
    EXPECT_EQ(run(device->service->signIn(email, newPassword)).email, email);
}

TEST_F(AccountPagePeerTest, CancellingAfterAVerifiedCodeShowsThatAccountWithItsOldPassword)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    VelmoraAccountPage* page = signedOutPage(*device, QStringLiteral("page-recovery-cancel"));
    verifyMailedCode(page);
    press(QStringLiteral("velmora_recovery_end"));
    EXPECT_EQ(page->card(), Card::profile);
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_profile_email"))->text(), email);
    run(device->service->signOut());
    EXPECT_EQ(run(device->service->signIn(email, password)).email, email) << "the previous password still signs in";
}

TEST_F(AccountPagePeerTest, AnOlderAccountSignsInThroughTheLegacyToggleAfterARefusal)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    VelmoraAccountPage* page = open(device->service.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    // Made before derived passwords: the backend knows the password as typed.
    email = DevServerControl::uniqueEmail(QStringLiteral("page-legacy"));
    server->createUser(email, password);
    type(QStringLiteral("velmora_email"), email);
    type(QStringLiteral("velmora_password"), password);
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    EXPECT_EQ(banner(), text(QStringLiteral("invalidCredentials")));
    press(QStringLiteral("velmora_legacy_toggle"));
    type(QStringLiteral("velmora_password"), password);
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000)) << banner().toStdString();
    EXPECT_TRUE(device->service->requiresLegacyAccountMigration());
}

TEST_F(AccountPagePeerTest, ALookupHeldPastTheBoundShowsTheLoadFailureAndRetryLoads)
{
    FakeSecureKeyStore keys;
    auto first = accountDevice(keys);
    email = signedUp(*first, QStringLiteral("page-load-held"));
    scopes << email;
    // The same keyring on a new start: the saved session is verified again.
    auto device = accountDevice(keys);
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                      {QStringLiteral("path"), userPath}, {QStringLiteral("scope"), email}});
    VelmoraAccountPage* page = open(device->service.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(QStringLiteral("GET"), userPath, email) > 0; }, 60000));
    EXPECT_EQ(page->card(), Card::loading);
    timers.advance(VelmoraAccountPage::loadLimit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::loadFailed; }, 60000));

    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    ASSERT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60000));
    EXPECT_EQ(page->card(), Card::loadFailed) << "the late answer is dropped";
    press(QStringLiteral("velmora_retry"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000)) << banner().toStdString();
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_profile_email"))->text(), email);
}

TEST_F(AccountPagePeerTest, ASavedSessionOfAnotherLibraryOwnerIsExplainedOverTheForm)
{
    FakeSecureKeyStore keys;
    auto first = accountDevice(keys);
    email = signedUp(*first, QStringLiteral("page-other-owner"));
    run(first->owners.writeOwnerId(QStringLiteral("00000000-0000-4000-8000-000000000000")));
    auto device = accountDevice(keys);
    VelmoraAccountPage* page = open(device->service.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() != Card::loading; }, 60000));
    EXPECT_EQ(page->card(), Card::credentials);
    EXPECT_EQ(banner(), text(QStringLiteral("differentLibraryOwner")));
    EXPECT_EQ(device->service->currentAccount(), std::nullopt);
}

} // namespace
} // namespace app::testing
