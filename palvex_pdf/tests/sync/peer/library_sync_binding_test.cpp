// Guards the binding that keeps one cloud library engine for the signed-in account, against the
// devserver's real sessions: binding the same service again changes nothing; a sign-out takes the
// engine, its journal hook and the status line away; another account's engine comes only after
// the old one is gone; a stored sign-in the service loads late is asked for again at 15 s and 30 s
// (one request at a time); leaving the foreground cancels only the follow-up runs; and a start
// that failed on a damaged state file shows on the line and is tried again on return.
#include "sync/library_engine_support.h"
#include "sync/peer/library_device.h"
#include "support/manual_timer_source.h"
#include "palvex_pdf/sync/library_sync_binding.h"
#include "palvex_pdf/ui/home/library_sync_status.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>

namespace app::testing {
namespace {

using backend::testing::DevServerControl;
using namespace std::chrono_literals;

// Each test gets a fresh devserver account and builds its own devices, bindings and status lines
// around the shared `timers`. Nothing that waits on those timers happens until a test calls
// `advance()`, while server answers still arrive through the real event loop. That is why the
// tests mix `advance()` with `eventually()`.
class LibrarySyncBindingTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip in the base `SetUp()` only returns from that function, so it has to be asked for
        // here before `server` is used.
        if (IsSkipped()) {
            return;
        }
        email = DevServerControl::uniqueEmail(QStringLiteral("library-binding"));
        server->createUser(email, devicePassword);
    }
    void TearDown() override
    {
        // A disposed engine's channel removals resume from the event loop once its device is gone.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // Comes last, so that the resumed removals run before the base class takes down what it
        // set up.
        BackendTest::TearDown();
    }

    // Without `as` the device signs in as the test's own account. With `loadAccount` false its
    // service starts with no current account, although a sign-in is stored, which is the state the
    // late-restore test begins from.
    std::unique_ptr<LibraryDevice> device(bool loadAccount = true, const QString& as = {})
    {
        return std::make_unique<LibraryDevice>(*config, *transport, as.isEmpty() ? email : as, grace, QList<LibraryFolder>{},
                                               std::function<void(const LibraryRoot&)>{}, loadAccount);
    }
    // Waits until the engine's start-up run is over.
    void settle(const LibrarySyncBinding& binding)
    {
        // A failed ASSERT leaves only this helper, and an engine that ended with an error also
        // counts as settled. Callers therefore check `started()` themselves where they depend on
        // it.
        ASSERT_TRUE(eventually(
            [&] {
                const LibraryAccountSync* engine = binding.engine();
                // `started()` and not `syncing()` could also hold just before the first run
                // begins; a folder listing seen by the server shows that the run really got going.
                return engine != nullptr && ((engine->started() && !engine->syncing() && listings() > 0) || engine->lastError());
            },
            "the engine's start ends"));
    }
    // Counts over the whole test and only for `email`, so it tells the first run of that account
    // from none, but not a later run from an earlier one.
    int listings() { return server->countRequests(email, QStringLiteral("/rest/v1/library_folders"), DevServerControl::PathMatch::contains, QStringLiteral("GET")); }
    // Replaces the whole file and creates missing folders, so a state can be planted before any
    // engine has made its directory. The file is closed on return, so an engine started afterwards
    // reads all the bytes.
    static void putFile(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Only sends the signal: `QGuiApplication::applicationState()` keeps its real value, so this
    // reaches just those listeners that go by the signal's argument.
    static void setAppState(Qt::ApplicationState state) { emit qGuiApp->applicationStateChanged(state); }

    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    // Built from `idle`, which in turn asks `support` for its path; members are initialised in the
    // order they are declared, so the three must stay in this order.
    VaultRouteGrace grace{idle};
    ManualTimerSource timers;
    QString email;
};

TEST_F(LibrarySyncBindingTest, SignOutTakesTheEngineItsHookAndTheLineAway)
{
    auto d = device();
    // Declared after the device and before the status line, so it is destroyed before the
    // repository it refers to and after the line that watches it.
    LibrarySyncBinding binding(*d->repository, timers);
    LibrarySyncStatus status(binding);
    int announced = 0;
    QObject::connect(&binding, &LibrarySyncBinding::changed, [&] { ++announced; });
    binding.bind(d->service.get());
    ASSERT_TRUE(binding.hasEngine());
    EXPECT_EQ(binding.boundAccountId(), d->ownerId);
    settle(binding);
    ASSERT_TRUE(binding.engine()->started()) << lastErrorText(*binding.engine()).toStdString();
    // Becomes null by itself if the engine is deleted, so it can still be asked after the
    // sign-out.
    const QPointer<LibraryAccountSync> engine = binding.engine();

    const int before = announced;
    binding.bind(d->service.get());
    EXPECT_EQ(binding.engine(), engine.data());
    EXPECT_EQ(announced, before) << "the same service bound twice announces nothing";

    // Three imports wait for the debounce, which this test's time never reaches.
    for (int i = 1; i <= 3; ++i) {
        d->import(onePagePdf(QByteArray::number(i)), QStringLiteral("Informe %1.pdf").arg(i));
    }
    ASSERT_EQ(engine->pendingCount(), 3);
    ASSERT_TRUE(status.isShowing());
    EXPECT_EQ(status.text(), QStringLiteral("3 cambios esperando sincronización"));
    EXPECT_FALSE(status.line()->busy);
    EXPECT_FALSE(status.line()->error);
    EXPECT_EQ(status.findChild<CircularSpinner*>(), nullptr) << "the cloud-upload icon, not the spinner";
    // Makes the check after the sign-out meaningful: the hook was there to be taken away.
    EXPECT_TRUE(d->repository->journalHook());

    run(d->service->signOut());
    ASSERT_TRUE(eventually([&] { return !binding.hasEngine(); }, "the sign-out reaches the binding"));
    EXPECT_FALSE(binding.boundAccountId());
    // Either outcome will do, since a disposed engine may be deleted only later.
    EXPECT_TRUE(engine.isNull() || engine->disposed());
    EXPECT_FALSE(d->repository->journalHook());
    EXPECT_FALSE(status.isShowing());
}

TEST_F(LibrarySyncBindingTest, AnotherAccountGetsItsEngineOnlyAfterTheOldOneIsGone)
{
    const QString otherEmail = DevServerControl::uniqueEmail(QStringLiteral("library-binding-other"));
    server->createUser(otherEmail, devicePassword);
    auto first = device();
    auto second = device(true, otherEmail);
    // Stays on the first device's library throughout; only the account service changes, so two
    // accounts in turn work on one library.
    LibrarySyncBinding binding(*first->repository, timers);
    binding.bind(first->service.get());
    settle(binding);
    const QPointer<LibraryAccountSync> old = binding.engine();
    ASSERT_TRUE(old);
    // Copied now, because the engine may no longer exist when the paths are compared.
    const QString oldState = old->stateFilePath();
    ASSERT_TRUE(QFileInfo::exists(oldState));

    // Stays empty until a new engine is first announced. The comparison with `true` below thus
    // fails both when the old engine was still alive and when no announcement came.
    std::optional<bool> oldGoneFirst;
    QObject::connect(&binding, &LibrarySyncBinding::changed, [&] {
        // Skips announcements made with no engine or still with the old one, and keeps the first
        // answer: `!oldGoneFirst` asks whether a value is set, not whether it is false.
        if (binding.engine() != nullptr && binding.engine() != old.data() && !oldGoneFirst) {
            oldGoneFirst = old.isNull() || old->disposed();
        }
    });
    binding.bind(second->service.get());
    ASSERT_TRUE(binding.hasEngine());
    EXPECT_EQ(binding.boundAccountId(), second->ownerId);
    EXPECT_EQ(oldGoneFirst, true);
    LibraryAccountSync& now = *binding.engine();
    EXPECT_EQ(now.ownerId(), second->ownerId);
    EXPECT_NE(now.stateFilePath(), oldState);
    // `settle()` would not fit here: its listing count belongs to `email`, and the first engine
    // has already raised it.
    ASSERT_TRUE(eventually([&] { return (now.started() && !now.syncing()) || now.lastError(); }, "the new engine's first run ends"));
    EXPECT_TRUE(now.started()) << lastErrorText(now).toStdString();
    EXPECT_TRUE(QFileInfo::exists(now.stateFilePath())) << "the new engine keeps its own state file";
}

TEST_F(LibrarySyncBindingTest, AStoredSignInLoadedLateIsAskedForAt15And30Seconds)
{
    auto d = device(false);
    ASSERT_FALSE(d->service->currentAccount());
    const QString userPath = QStringLiteral("/auth/v1/user");
    const auto lookups = [&] { return server->countRequests(email, userPath, DevServerControl::PathMatch::exact, QStringLiteral("GET")); };
    // Building the device may already have looked the user up, so the requests below are counted
    // from here.
    const int before = lookups();
    // Has to be in place before `bind()`, which makes the first request without any timer moving.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 503},
                      {QStringLiteral("path"), userPath}, {QStringLiteral("scope"), email}});

    LibrarySyncBinding binding(*d->repository, timers);
    binding.bind(d->service.get());
    // The server counts a request before its answer is handled, so the end of the restore is
    // awaited as well.
    ASSERT_TRUE(eventually([&] { return lookups() == before + 1 && !binding.isRestoring(); }, "the first request fails"));
    EXPECT_FALSE(binding.hasEngine());

    // The request at 15 s is held; the one due at 30 s waits for it instead of asking again.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                      {QStringLiteral("path"), userPath}, {QStringLiteral("scope"), email}});
    timers.advance(15s);
    ASSERT_TRUE(eventually([&] { return lookups() == before + 2; }, "asked again at 15 s"));
    EXPECT_TRUE(binding.isRestoring());
    timers.advance(15s);
    // The second advance brings the time to 15 + 15 = 30 s. The final count of `before + 2`, the
    // failed request and the held one, shows that this timer sent nothing.
    EXPECT_EQ(timers.runningCount(), 0) << "both restore timers ran";
    EXPECT_FALSE(binding.hasEngine());

    // Lets the held answer go at once instead of after its 60 s.
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    ASSERT_TRUE(eventually([&] { return binding.hasEngine(); }, "the engine comes with the account"));
    EXPECT_EQ(binding.boundAccountId(), d->ownerId);
    EXPECT_EQ(lookups(), before + 2);
}

TEST_F(LibrarySyncBindingTest, LeavingTheForegroundCancelsOnlyFollowUpsAndReturnRunsAgain)
{
    auto d = device();
    LibrarySyncBinding binding(*d->repository, timers);
    binding.bind(d->service.get());
    settle(binding);
    LibraryAccountSync* engine = binding.engine();
    ASSERT_TRUE(engine->started()) << lastErrorText(*engine).toStdString();
    int runs = 0;
    // `changed` also comes for other reasons, so a run is counted only when `syncing()` turns from
    // false to true; the lambda keeps the previous value in its own `syncing`.
    QObject::connect(engine, &LibraryAccountSync::changed, [&, syncing = false]() mutable {
        runs += engine->syncing() && !syncing ? 1 : 0;
        syncing = engine->syncing();
    });

    // A run held at its document listing while the application loses the focus.
    const QString documents = QStringLiteral("/rest/v1/library_documents");
    const auto documentListings = [&] { return server->countRequests(email, documents, DevServerControl::PathMatch::contains, QStringLiteral("GET")); };
    // The start-up run has already listed documents, so only a higher count shows that the held
    // run got there.
    const int listed = documentListings();
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000}, {QStringLiteral("method"), QStringLiteral("GET")},
                      {QStringLiteral("path"), documents}, {QStringLiteral("scope"), email}});
    (void)engine->syncNow();
    ASSERT_TRUE(eventually([&] { return documentListings() > listed; }, "the run reaches the listing"));
    setAppState(Qt::ApplicationInactive);
    EXPECT_FALSE(binding.isForeground());
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    ASSERT_TRUE(eventually([&] { return !engine->syncing(); }, "the run finishes"));
    EXPECT_FALSE(engine->lastError()) << lastErrorText(*engine).toStdString();
    EXPECT_EQ(binding.engine(), engine) << "losing the focus disposes nothing";

    const int before = runs;
    timers.advance(31s);
    EXPECT_EQ(runs, before) << "no follow-up run in the background";

    setAppState(Qt::ApplicationActive);
    // Checked without waiting, so the run must begin while the signal is being delivered.
    EXPECT_EQ(runs, before + 1) << "a run at once on return";
    // A follow-up is counted only if the run before it has ended, since `runs` rises on a change
    // from idle to syncing. From `before` = 1 the count goes to 2 on return and 3 with the
    // follow-up.
    ASSERT_TRUE(eventually([&] { return !engine->syncing(); }, "the run on return ends"));
    timers.advance(LibraryAccountSync::defaultFollowUpDelay);
    EXPECT_EQ(runs, before + 2) << "the follow-ups are scheduled again";
    ASSERT_TRUE(eventually([&] { return !engine->syncing(); }, "the follow-up ends"));
}

TEST_F(LibrarySyncBindingTest, AStartFailedOnADamagedStateShowsAndStartsAgainOnReturn)
{
    auto d = device();
    const QString statePath = d->root.file(QStringLiteral("account-library-sync/") + LibrarySyncState::fileName(d->ownerId));
    // Written before `bind()`, so that the engine meets it on its very first start.
    putFile(statePath, stateText(d->ownerId, 3, OrderedJson::object(), 2));
    LibrarySyncBinding binding(*d->repository, timers);
    LibrarySyncStatus status(binding);
    binding.bind(d->service.get());
    ASSERT_TRUE(binding.hasEngine());
    // The reference stays good because a failed start leaves the same engine bound, as the
    // comparison near the end confirms.
    LibraryAccountSync& engine = *binding.engine();
    ASSERT_TRUE(eventually([&] { return engine.lastError() != nullptr; }, "the start fails"));
    EXPECT_FALSE(engine.started());
    EXPECT_EQ(lastErrorText(engine), QStringLiteral("Estado de sincronización no válido"));
    ASSERT_TRUE(status.isShowing());
    EXPECT_EQ(status.line()->key, QStringLiteral("velmoraSync.stateError"));
    EXPECT_TRUE(status.line()->error);
    EXPECT_FALSE(status.line()->busy);
    EXPECT_EQ(status.findChild<CircularSpinner*>(), nullptr) << "the sync-problem icon, not the spinner";

    // Same owner, now with a state the engine accepts. The failed engine does not notice the new
    // file until something makes it start again.
    putFile(statePath, stateText(d->ownerId, 3));
    setAppState(Qt::ApplicationInactive);
    // `timers` never moves in this test, so the new start comes from the return to the foreground
    // and not from a timed retry.
    setAppState(Qt::ApplicationActive);
    ASSERT_TRUE(eventually([&] { return engine.started() && !engine.syncing() && !engine.lastError(); }, "the start is tried again"))
        << lastErrorText(engine).toStdString() << " started " << engine.started();
    EXPECT_EQ(binding.engine(), &engine);
    EXPECT_FALSE(status.isShowing());
}

} // namespace
} // namespace app::testing
