// Guards the account page's frame, load and credentials: a page without a service that loads or
// offers a form; a load that hangs instead of failing after its bound, or a refused session
// shown as a load failure; failures shown with the wrong text; a sign-up that sends anything
// while a field is invalid; a password trimmed or an e-mail sent untrimmed; the legacy sign-in
// offered at the wrong time or not used; the confirmation card losing the e-mail; a mode switch
// keeping passwords; a result after disposal touching the page; the home action popping too much.
#include "ui/account/velmora_account_page_fixture.h"

#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/kit/elided_label.h"

namespace app::testing {
namespace {

using Card = VelmoraAccountPage::Card;
using namespace std::chrono_literals;

TEST_F(AccountPageTest, WithoutAServiceOnlyTheUnavailableCardShowsAndTheLanguageStillSwitches)
{
    // The null service is known when the page is built, so the card is right at once and the test
    // needs no wait.
    VelmoraAccountPage* page = open({}, false);
    EXPECT_EQ(page->card(), Card::unavailable);
    EXPECT_TRUE(service.calls.isEmpty()) << "nothing loads without a service";
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_status_title"))->text(), text(QStringLiteral("notReady")));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_status_detail"))->text(), text(QStringLiteral("notReadyDetail")));
    // Neither a form nor a way to retry may show, since no service stands behind them.
    for (const char* hidden : {"velmora_credentials", "velmora_retry", "velmora_load_failed_sign_in", "velmora_error_banner"}) {
        EXPECT_FALSE(shown(QString::fromLatin1(hidden))) << hidden;
    }
    auto* bar = page->findChild<VelmoraBrandAppBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleLabel()->text(), text(QStringLiteral("title")));
    EXPECT_EQ(bar->preferredHeight(), VelmoraBrandAppBar::preferredHeight(true, 40));

    // The page stays open while the locale changes, so its labels must be rewritten in place. The
    // expected texts below are literals because text() follows the same controller and would
    // change along with it.
    run(language.setLocale(QLocale(QStringLiteral("en"))));
    settleEvents();
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_status_title"))->text(), QStringLiteral("Accounts are not available yet"));
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("My account"));
}

TEST_F(AccountPageTest, ALoadHeldPastItsBoundFailsAndOffersRetryAndSignIn)
{
    // The gate must exist before open(), because the page starts its load as it opens.
    service.loadGate = std::make_unique<Completer<bool>>();
    VelmoraAccountPage* page = open();
    EXPECT_EQ(page->card(), Card::loading);
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_status_title"))->text(), text(QStringLiteral("loading")));
    // The clock is moved by hand, so the edge can be tested exactly: one millisecond short of
    // loadLimit the page still loads, and the last millisecond brings the failure.
    timers.advance(VelmoraAccountPage::loadLimit - 1ms);
    settleEvents();
    EXPECT_EQ(page->card(), Card::loading);
    timers.advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::loadFailed; }, 60000));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_status_title"))->text(), text(QStringLiteral("loadFailed")));
    EXPECT_EQ(banner(), QString()) << "a load that failed explains nothing in the banner";
    EXPECT_TRUE(shown(QStringLiteral("velmora_retry")));

    // "signIn" leaves the failed load for the form without loading; the late answer changes nothing.
    press(QStringLiteral("velmora_load_failed_sign_in"));
    EXPECT_EQ(page->card(), Card::credentials);
    // The held load reads current when its gate opens, so its late answer carries u-9. Setting
    // current directly tells the page nothing; the load is the one way this account could reach
    // it.
    service.current = accountNamed(QStringLiteral("u-9"), QStringLiteral("late@example.com"));
    service.loadGate->complete(true);
    // Waits until the overdue load has really ended; checking earlier would pass simply because
    // the answer had not come yet.
    ASSERT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60000));
    settleEvents();
    EXPECT_EQ(page->card(), Card::credentials);
    EXPECT_EQ(page->account(), std::nullopt);
    // Without this the loads of the next page would still go through the old gate.
    service.loadGate.reset();

    // "retry" runs the same load again.
    service.current.reset();
    // Fails one load and is then cleared: the second page's first load throws and its retry gets
    // through. With current emptied above, that retry ends at the form and not at the profile.
    service.loadFailure = Code::network;
    auto* again = new VelmoraAccountPage(*context);
    navigator->pushWithoutResult(again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->card() == Card::loadFailed; }, 60000));
    press(QStringLiteral("velmora_retry"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->card() == Card::credentials; }, 60000));
    // The three loads are the held one, the one that failed with a network error and its retry.
    // Leaving the failed load through the sign-in button added none.
    EXPECT_EQ(service.calls.count(QStringLiteral("load")), 3);
}

// A refused session is explained over the form; only other failures show the load-failed card.
TEST_F(AccountPageTest, ALoadRefusedForTheSessionExplainsItOverTheForm)
{
    struct Case {
        std::optional<Code> thrown;
        std::optional<Code> lastError;
        Card card;
        const char* key;
    };
    // A refusal reaches the page in two ways. In the first two rows the load returns no account
    // and lastErrorCode() holds the reason; in the others the load itself throws. The network and
    // backendUnavailable rows have no key, as they expect the load-failed card and an empty
    // banner.
    const Case cases[] = {
        {std::nullopt, Code::differentLibraryOwner, Card::credentials, "differentLibraryOwner"},
        {std::nullopt, Code::libraryOwnerUnavailable, Card::credentials, "libraryOwnerUnavailable"},
        {Code::signedOut, std::nullopt, Card::credentials, "signedOutError"},
        {Code::differentLibraryOwner, std::nullopt, Card::credentials, "differentLibraryOwner"},
        {Code::network, std::nullopt, Card::loadFailed, nullptr},
        {Code::backendUnavailable, std::nullopt, Card::loadFailed, nullptr},
    };
    // This page stays at the bottom of the stack, so each case can push a fresh page with its own
    // load and pop it afterwards.
    VelmoraAccountPage* first = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->card() == Card::credentials; }, 60000));
    for (const Case& c : cases) {
        service.loadFailure = c.thrown;
        // Both scripts are written for each case: loadFailure is used up by the load, but refusal
        // would carry over into the next row.
        service.refusal = c.lastError;
        auto* page = new VelmoraAccountPage(*context);
        navigator->pushWithoutResult(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() != Card::loading; }, 60000));
        EXPECT_EQ(page->card(), c.card) << (c.key ? c.key : "load failed");
        EXPECT_EQ(banner(), c.key ? text(QString::fromLatin1(c.key)) : QString());
        navigator->pop();
        settleEvents();
    }
}

// Every account failure of an action reaches the banner as its own text, anything else as the
// generic one.
TEST_F(AccountPageTest, EachFailureOfASignInShowsItsText)
{
    const std::pair<Code, const char*> cases[] = {
        {Code::signedOut, "signedOutError"},
        {Code::emailVerificationRequired, "verificationRequired"},
        {Code::invalidCredentials, "invalidCredentials"},
        {Code::invalidRecoveryCode, "invalidRecoveryCode"},
        {Code::passwordChangeUnconfirmed, "passwordChangeUnconfirmed"},
        {Code::weakPassword, "weakPassword"},
        {Code::alreadyRegistered, "alreadyRegistered"},
        {Code::rateLimited, "rateLimited"},
        {Code::invalidInput, "invalidInput"},
        {Code::network, "networkError"},
        {Code::backendUnavailable, "genericError"},
        {Code::differentLibraryOwner, "differentLibraryOwner"},
        {Code::libraryOwnerUnavailable, "libraryOwnerUnavailable"},
        {Code::vaultCredentialUnavailable, "vaultCredentialUnavailable"},
        {Code::legacyMigrationRequired, "legacyMigrationRequired"},
        {Code::vaultMigrationRequired, "vaultMigrationRequired"},
    };
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    type(QStringLiteral("velmora_email"), QStringLiteral("ana@example.com"));
    for (const auto& [code, key] : cases) {
        // Each failure is used up by one action, so it is written again before every submit.
        service.failure = code;
        type(QStringLiteral("velmora_password"), QStringLiteral("whatever"));
        press(QStringLiteral("velmora_submit"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
        // The banner must also replace the text of the case before, since the same page runs
        // through the whole table.
        EXPECT_EQ(banner(), text(QString::fromLatin1(key))) << key;
        // Even differentLibraryOwner and signedOut leave the form in place when a sign-in, rather
        // than a load, brings them.
        EXPECT_EQ(page->card(), Card::credentials);
        EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_password"))->text(), QStringLiteral("whatever")) << "a failure keeps what was typed";
    }
}

TEST_F(AccountPageTest, TheEmailIsTrimmedAndThePasswordSentAsTyped)
{
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    type(QStringLiteral("velmora_email"), QStringLiteral("  Ana@Example.com "));
    type(QStringLiteral("velmora_password"), QStringLiteral(" pass word "));
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000));
    // The spaces around the e-mail are gone but its capitals remain, while the password keeps its
    // outer and inner spaces. "derived" shows that the ordinary sign-in was used.
    EXPECT_EQ(service.calls.last(), QStringLiteral("signIn|Ana@Example.com| pass word |derived"));
    // A success empties the password field. The form is hidden by now, but named() also finds
    // hidden widgets.
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_password"))->text(), QString());
    EXPECT_EQ(navigator->depth(), 1) << "as the only route the page stays and shows the profile";
    // The lower-case address is the one the service answered with, not the one typed.
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_profile_email"))->text(), QStringLiteral("ana@example.com"));
}

TEST_F(AccountPageTest, AWrongPasswordOffersTheLegacySignInWhichTheNextSubmitUses)
{
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    EXPECT_FALSE(shown(QStringLiteral("velmora_legacy_toggle"))) << "offered only after a refused password";
    // Another failure does not offer it either.
    service.failure = Code::network;
    type(QStringLiteral("velmora_email"), QStringLiteral("ana@example.com"));
    type(QStringLiteral("velmora_password"), QStringLiteral("Old-pass1"));
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    EXPECT_FALSE(shown(QStringLiteral("velmora_legacy_toggle")));

    // The second submit types nothing, because the fields keep their text after the failure.
    service.failure = Code::invalidCredentials;
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    EXPECT_EQ(banner(), text(QStringLiteral("invalidCredentials")));
    ASSERT_TRUE(shown(QStringLiteral("velmora_legacy_toggle")));
    EXPECT_EQ(named<QAbstractButton>(QStringLiteral("velmora_legacy_toggle"))->text(), text(QStringLiteral("legacySignIn")));
    EXPECT_FALSE(shown(QStringLiteral("velmora_legacy_detail")));

    // The toggle sends nothing by itself: it clears the old refusal, shows the explanation and
    // changes its own label to the way back. The next submit carries the choice.
    press(QStringLiteral("velmora_legacy_toggle"));
    EXPECT_EQ(banner(), QString());
    EXPECT_TRUE(shown(QStringLiteral("velmora_legacy_detail")));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_legacy_detail"))->text(), text(QStringLiteral("legacySignInDetail")));
    EXPECT_EQ(named<QAbstractButton>(QStringLiteral("velmora_legacy_toggle"))->text(), text(QStringLiteral("standardSignIn")));
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000));
    // The password was not typed again after the toggle, so this also shows that changing the kind
    // of sign-in keeps it.
    EXPECT_EQ(service.calls.last(), QStringLiteral("signIn|ana@example.com|Old-pass1|legacy"));
}

// Sign-up checks every field together and sends nothing while one is wrong.
TEST_F(AccountPageTest, SignUpValidationRefusesEachWrongFieldAndSendsNothing)
{
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        const char* repeat;
        // Text keys of the errors expected under each field; an empty one means that the field
        // must show no error.
        std::optional<QString> nameError, emailError, passwordError, repeatError;
    };
    const auto key = [](const char* k) { return std::optional<QString>(QString::fromLatin1(k)); };
    // The first five rows break one field each: a name of two spaces, a domain without a dot, a
    // space inside the address, a weak password and a repeat that differs in its last digit. The
    // last row breaks all four, so a check that stopped at the first error would fail it.
    const Case cases[] = {
        {"  ", "ana@example.com", "Strong-pass1", "Strong-pass1", key("nameRequired"), {}, {}, {}},
        {"Ana", "ana@example", "Strong-pass1", "Strong-pass1", {}, key("emailRequired"), {}, {}},
        {"Ana", "ana @example.com", "Strong-pass1", "Strong-pass1", {}, key("emailRequired"), {}, {}},
        {"Ana", "ana@example.com", "weakpass1", "weakpass1", {}, {}, key("passwordRequired"), {}},
        {"Ana", "ana@example.com", "Strong-pass1", "Strong-pass2", {}, {}, {}, key("passwordMismatch")},
        {"", "", "", "x", key("nameRequired"), key("emailRequired"), key("passwordRequired"), key("passwordMismatch")},
    };
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    press(QStringLiteral("velmora_mode_toggle"));
    for (const Case& c : cases) {
        // All four fields are written again for each row, so an error left from the row before
        // shows up as a mismatch. The name error of row one, for example, must be gone in row two.
        type(QStringLiteral("velmora_name"), QString::fromUtf8(c.name));
        type(QStringLiteral("velmora_email"), QString::fromUtf8(c.email));
        type(QStringLiteral("velmora_password"), QString::fromUtf8(c.password));
        type(QStringLiteral("velmora_password_repeat"), QString::fromUtf8(c.repeat));
        press(QStringLiteral("velmora_submit"));
        // Turns a key into the text of the current language and keeps "no error" as nothing, so it
        // compares directly with fieldError().
        const auto shownKey = [&](const std::optional<QString>& k) { return k ? std::optional<QString>(text(*k)) : std::nullopt; };
        EXPECT_EQ(fieldError(QStringLiteral("velmora_name")), shownKey(c.nameError)) << c.name;
        EXPECT_EQ(fieldError(QStringLiteral("velmora_email")), shownKey(c.emailError)) << c.email;
        EXPECT_EQ(fieldError(QStringLiteral("velmora_password")), shownKey(c.passwordError)) << c.password;
        EXPECT_EQ(fieldError(QStringLiteral("velmora_password_repeat")), shownKey(c.repeatError)) << c.repeat;
    }
    // The load from opening the page is the one call allowed; a sign-up sent by any of the six
    // submits would be listed after it.
    EXPECT_EQ(service.calls, QStringList{QStringLiteral("load")}) << "nothing was sent";
}

TEST_F(AccountPageTest, ASignUpAwaitingConfirmationShowsTheEmailAndReturnsToSignIn)
{
    // The service answers with a lower-case address while the test types capitals and a leading
    // space, so the checks below can tell which of the two the page uses.
    service.signUpResult = {VelmoraSignUpStatus::checkEmail, QStringLiteral("ana@example.com")};
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    press(QStringLiteral("velmora_mode_toggle"));
    type(QStringLiteral("velmora_name"), QStringLiteral(" Ana "));
    type(QStringLiteral("velmora_email"), QStringLiteral(" Ana@Example.com"));
    type(QStringLiteral("velmora_password"), QStringLiteral("Strong-pass1"));
    type(QStringLiteral("velmora_password_repeat"), QStringLiteral("Strong-pass1"));
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::confirmation; }, 60000));
    // Name and e-mail are both sent trimmed: " Ana " goes out as "Ana".
    EXPECT_EQ(service.calls.last(), QStringLiteral("signUp|Ana|Ana@Example.com|Strong-pass1"));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_confirmation_email"))->text(), QStringLiteral("ana@example.com"));
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_confirmation_detail"))->text(), text(QStringLiteral("checkEmailDetail")));

    press(QStringLiteral("velmora_resend"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    // The resend goes to the address from the service's answer, the same one the card shows, and
    // not to the text still in the form.
    EXPECT_EQ(service.calls.last(), QStringLiteral("resend|ana@example.com"));
    EXPECT_EQ(banner(), text(QStringLiteral("resendDone")));

    press(QStringLiteral("velmora_back_to_sign_in"));
    EXPECT_EQ(page->card(), Card::credentials);
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_credentials_title"))->text(), text(QStringLiteral("signIn")));
    // The form keeps the e-mail exactly as typed, leading space included, since trimming applies
    // to what is sent and not to the field. Both passwords are emptied.
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_email"))->text(), QStringLiteral(" Ana@Example.com"));
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_password"))->text(), QString());
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_password_repeat"))->text(), QString());
}

TEST_F(AccountPageTest, SwitchingModesEmptiesPasswordsAndBannerButKeepsEmailAndName)
{
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    // The page opens in sign-in mode, so this first press leads to sign-up, where the toggle
    // offers the way back and the forgotten password has no place.
    press(QStringLiteral("velmora_mode_toggle"));
    EXPECT_EQ(named<QAbstractButton>(QStringLiteral("velmora_mode_toggle"))->text(), text(QStringLiteral("haveAccount")));
    EXPECT_FALSE(shown(QStringLiteral("velmora_forgot_password")));
    type(QStringLiteral("velmora_name"), QStringLiteral("Ana"));
    type(QStringLiteral("velmora_email"), QStringLiteral("ana@example.com"));
    type(QStringLiteral("velmora_password"), QStringLiteral("Strong-pass1"));
    type(QStringLiteral("velmora_password_repeat"), QStringLiteral("Strong-pass1"));
    // The failed sign-up puts a banner on the page and leaves the passwords typed, so the switch
    // that follows has something to clear.
    service.failure = Code::alreadyRegistered;
    press(QStringLiteral("velmora_submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    EXPECT_EQ(banner(), text(QStringLiteral("alreadyRegistered")));

    press(QStringLiteral("velmora_mode_toggle"));
    EXPECT_EQ(banner(), QString());
    EXPECT_FALSE(shown(QStringLiteral("velmora_name")));
    // Both password fields are checked, though sign-in mode has no use for the repeat: text left
    // there would return with the next switch to sign-up.
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_password"))->text(), QString());
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_password_repeat"))->text(), QString());
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_email"))->text(), QStringLiteral("ana@example.com"));
    // The name field was hidden, not emptied, so switching back brings its text with it.
    press(QStringLiteral("velmora_mode_toggle"));
    EXPECT_EQ(named<QLineEdit>(QStringLiteral("velmora_name"))->text(), QStringLiteral("Ana"));
}

TEST_F(AccountPageTest, ASignInOverTheHomeScreenPopsBackToIt)
{
    // One plain page lies below, so the depth starts at 2.
    open({}, true, 1);
    auto* page = qobject_cast<VelmoraAccountPage*>(navigator->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    type(QStringLiteral("velmora_email"), QStringLiteral("ana@example.com"));
    type(QStringLiteral("velmora_password"), QStringLiteral("Strong-pass1"));
    press(QStringLiteral("velmora_submit"));
    // With a page below, a successful sign-in closes the account page and the depth falls from 2
    // to 1. As the only route it would stay and show the profile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1; }, 60000));
}

TEST_F(AccountPageTest, AnAccountChangeOfAnotherIdentityAdvancesTheGenerations)
{
    service.current = accountNamed(QStringLiteral("u-1"), QStringLiteral("ana@example.com"));
    VelmoraAccountPage* page = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::profile; }, 60000));
    // Taken after the load has settled, so the counts below measure the announced changes alone.
    const int before = page->identityGeneration();
    VelmoraAccount renamed = *service.current;
    renamed.displayName = QStringLiteral("Ana María");
    // The id, e-mail and confirmation are unchanged, so the page updates its title without
    // starting a new generation.
    service.announce(renamed);
    settleEvents();
    EXPECT_EQ(page->identityGeneration(), before) << "a new name is the same identity";
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_profile_title"))->text(), QStringLiteral("Ana María"));
    VelmoraAccount unconfirmed = renamed;
    // Differs from the account before in the confirmation alone, which is enough to count as
    // another identity.
    unconfirmed.emailConfirmed = false;
    service.announce(unconfirmed);
    settleEvents();
    EXPECT_EQ(page->identityGeneration(), before + 1);
    service.announce(accountNamed(QStringLiteral("u-2"), QStringLiteral("bea@example.com")));
    settleEvents();
    // One step for each announcement, although the id, the e-mail and the confirmation all change
    // at once here.
    EXPECT_EQ(page->identityGeneration(), before + 2);
    // Signing out is a change of identity too, and it also takes the page back to the form.
    service.announce(std::nullopt);
    settleEvents();
    EXPECT_EQ(page->identityGeneration(), before + 3);
    EXPECT_EQ(page->card(), Card::credentials);
}

// A load answers for the moment it began: an account that arrived while it ran stands, and an
// account it brings that is not the one shown is a new identity, as any other change would be.
TEST_F(AccountPageTest, ALateLoadGivesWayToANewerAccountAndALoadedStrangerIsANewIdentity)
{
    const VelmoraAccount ana = accountNamed(QStringLiteral("u-1"), QStringLiteral("ana@example.com"));
    const VelmoraAccount bea = accountNamed(QStringLiteral("u-2"), QStringLiteral("bea@example.com"));
    service.current = ana;
    // Holds the load so that another account can arrive while it runs.
    service.loadGate = std::make_unique<Completer<bool>>();
    VelmoraAccountPage* page = open();
    ASSERT_EQ(page->card(), Card::loading);
    const int before = page->identityGeneration();
    // The announcement counts as a new identity at once, without waiting for the load to end.
    service.announce(bea);
    settleEvents();
    EXPECT_EQ(page->identityGeneration(), before + 1);
    // The load still answers with the account it saw.
    service.current = ana;
    service.loadGate->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() != Card::loading; }, 60000));
    EXPECT_EQ(page->card(), Card::profile);
    ASSERT_TRUE(page->account().has_value());
    EXPECT_EQ(page->account()->id, QStringLiteral("u-2")) << "the late load put back the account of before";
    // Still one step: a dropped answer must not advance the generation either.
    EXPECT_EQ(page->identityGeneration(), before + 1);
    EXPECT_EQ(named<QLabel>(QStringLiteral("velmora_profile_email"))->text(), QStringLiteral("bea@example.com"));

    // A page that starts with one account and loads another.
    service.current = ana;
    // The first load has ended, so its gate can be replaced; the second page's load waits on this
    // new one.
    service.loadGate = std::make_unique<Completer<bool>>();
    auto* second = new VelmoraAccountPage(*context);
    navigator->pushWithoutResult(second);
    settleEvents();
    // The page shows the service's current account before its load answers, which gives the load
    // something to differ from.
    ASSERT_EQ(second->account()->id, QStringLiteral("u-1"));
    const int first = second->identityGeneration();
    // Set without an announcement, so the second page can learn of bea through its load alone.
    service.current = bea;
    service.loadGate->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->card() == Card::profile; }, 60000));
    EXPECT_EQ(second->account()->id, QStringLiteral("u-2"));
    // Going from u-1 to u-2 through a load advances the generation by one, just as an announcement
    // does.
    EXPECT_EQ(second->identityGeneration(), first + 1) << "the loaded account of another identity kept the old one's photo and state";
}

TEST_F(AccountPageTest, AResultAfterTheDisposalChangesNothing)
{
    VelmoraAccountPage* page = open({}, true, 1);
    // Taken from the navigator, so the page under test is certain to be the one that pop() removes
    // below.
    page = qobject_cast<VelmoraAccountPage*>(navigator->currentPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->card() == Card::credentials; }, 60000));
    // Set before the submit so that the sign-in is still waiting when its page goes.
    service.actionGate = std::make_unique<Completer<bool>>();
    type(QStringLiteral("velmora_email"), QStringLiteral("ana@example.com"));
    type(QStringLiteral("velmora_password"), QStringLiteral("Strong-pass1"));
    press(QStringLiteral("velmora_submit"));
    EXPECT_TRUE(page->isBusy());
    // Becomes null when the page is destroyed. A plain pointer could not show that the page was
    // really gone before the answer came.
    const QPointer<VelmoraAccountPage> watched(page);
    navigator->pop();
    // Runs the deferred deletion; without it the page might still be alive when the gate opens.
    settleEvents();
    ASSERT_TRUE(watched.isNull());
    service.actionGate->complete(true);
    settleEvents();
    // The pop above took the depth from 2 to 1. The late success must not navigate again, although
    // a sign-in over another page normally pops.
    EXPECT_EQ(navigator->depth(), 1);
    // signIn() stores the account after its gate, so this value proves that the call resumed and
    // finished without its page.
    EXPECT_EQ(service.current->id, QStringLiteral("u-1")) << "the service's sign-in ran to its end";
}

TEST_F(AccountPageTest, TheHomeActionPopsThisPageOnlyBeforeItsCallback)
{
    int called = 0;
    int depthWhenCalled = 0;
    VelmoraAccountPage::Options options;
    options.onNavigateHome = [&] {
        ++called;
        // The depth is read inside the callback because the order is what matters: the page must
        // already be popped when the callback runs.
        depthWhenCalled = navigator->depth();
    };
    // Two plain pages below make a depth of 3, so popping one page (2) can be told from returning
    // to the first (1).
    VelmoraAccountPage* page = open(std::move(options), true, 2);
    ASSERT_EQ(navigator->depth(), 3);
    // The home action is the brand strip's logo.
    auto* logo = page->findChild<QAbstractButton*>(QStringLiteral("velmora-logo-home"));
    ASSERT_NE(logo, nullptr);
    logo->click();
    // Waits for the call instead of expecting it inside click(), as the callback may run later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return called == 1; }, 60000));
    EXPECT_EQ(depthWhenCalled, 2) << "only this page was popped";
}

TEST_F(AccountPageTest, WithoutItsCallbackTheHomeActionReturnsToTheFirstPage)
{
    // The same stack of three as in the test above, but without onNavigateHome.
    VelmoraAccountPage* page = open({}, true, 2);
    page->findChild<QAbstractButton*>(QStringLiteral("velmora-logo-home"))->click();
    settleEvents();
    // Nobody else handles the navigation here, so the page goes from 3 straight to 1 instead of
    // stopping at 2.
    EXPECT_EQ(navigator->depth(), 1);
}

} // namespace
} // namespace app::testing
