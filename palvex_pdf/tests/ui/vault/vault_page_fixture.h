#pragma once

// The vault screen as the application shows it, on a real vault store in a temporary folder
// (its keyring in memory): pushed above a home page in a shown window, with the time of day,
// the boot clock and the timers moved only by the test, and the application's lifecycle and
// the system's wake announced by the test.
#include "account/scripted_account_service.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "palvex_pdf/vault/app_lifecycle.h"
#include "platform/platform_test_support.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"
#include "vault/secure_pin.h"
#include "ui/vault/vault_page_world.h"

#include <channels/binary_messenger.h>

#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#define VAULT_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 60'000)) << #condition

namespace app::testing {

// Over `TestBase`, so that a test against the peers' servers can show the screen too.
template <typename TestBase = ::testing::Test> class VaultPageFixtureOn : public VaultPageWorld, public TestBase {
protected:
    static constexpr const char* pin = "482916";

    VaultPageFixtureOn()
    {
        run(repository.load());
        window = std::make_unique<QWidget>();
        LanguageScope::install(window.get(), &language);
        snackBars = new SnackBarQueue(window.get(), timers);
        home = new QWidget;
        home->setObjectName(QStringLiteral("home"));
        navigator = new Navigator(home);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window->resize(1000, 760);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    ~VaultPageFixtureOn() override
    {
        navigator->popUntilFirst();
        window.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        grace.clear();
    }

    [[nodiscard]] QString vaultDirectory() const { return repository.rootDirectory() + QStringLiteral("/vault"); }

    // A vault with the fixture's PIN on this device, locked.
    void createVault()
    {
        const std::shared_ptr<VaultRepository> vault = makeRepository(vaultDirectory());
        run(vault->createPin(securePin(QString::fromLatin1(pin))));
        vault->lock();
    }

    // Pushes a new vault screen and waits until it knows whether the device has a vault.
    VaultPage* open(VaultPageRequest request = {}, const AppContext* over = nullptr)
    {
        auto* page = new VaultPage(over != nullptr ? *over : context, std::move(request), services());
        navigator->pushWithoutResult(page);
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->state().vaultConfigured.has_value(); }, 60'000));
        return page;
    }

    // Unlocks the screen's vault with the PIN, as the lock screen does.
    void unlock(VaultPage* page)
    {
        ASSERT_EQ(run(page->vault().unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::success);
        page->afterUnlock();
    }

    // A button of the page, also among the app bar's actions (which live in a scene of their own).
    static QAbstractButton* button(VaultPage* page, const char* name)
    {
        const QString key = QString::fromLatin1(name);
        if (auto* found = page->findChild<QAbstractButton*>(key)) {
            return found;
        }
        auto* bar = page->findChild<VelmoraBrandAppBar*>();
        QWidget* actions = bar != nullptr ? bar->strip()->actionsScaler()->child() : nullptr;
        return actions != nullptr ? actions->findChild<QAbstractButton*>(key) : nullptr;
    }
    // Shown unless hidden itself (the app bar's actions are drawn in their own scene).
    static bool shown(VaultPage* page, const char* name)
    {
        QAbstractButton* found = button(page, name);
        return found != nullptr && !found->isHidden();
    }

    // Time passes for everything: the time of day, the boot clock and the timers.
    void pass(std::chrono::seconds by)
    {
        wall.now += std::chrono::microseconds(by).count();
        boot.now += std::chrono::microseconds(by).count();
        timers.advance(by);
        QCoreApplication::processEvents();
    }

    // The vault screen has gone from the navigator and been deleted.
    void expectScreenGone(const QPointer<VaultPage>& page)
    {
        VAULT_WAIT_FOR(navigator->depth() == 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(page.isNull());
    }

public:
    static VelmoraAccount account(const QString& id)
    {
        VelmoraAccount made;
        made.id = id;
        return made;
    }

    PrivateRuntime runtime;
    TempFolder folder;
    DocumentRepository repository{folder.file(QStringLiteral("library")), validatePdfFile};
    LanguageController language{folder.file(QStringLiteral("settings")), QLocale(QStringLiteral("es"))};
    channels::InProcessMessenger messenger;
    ManualTimerSource timers;
    // The timers the screens start, counted: a real timer lives on until it is due, even when
    // its handle is dropped.
    struct CountingTimers final : TimerSource {
        explicit CountingTimers(TimerSource& source) : inner(source) {}
        std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay, std::function<void()> callback) override
        {
            ++started;
            return inner.start(delay, std::move(callback));
        }
        TimerSource& inner;
        int started = 0;
    } countedTimers{timers};
    ScriptedAccountService accounts;
    // The application over an account service (none: run without accounts).
    AppContext contextOver(VelmoraAccountService* service)
    {
        return AppContext(AppContext::Members{
            .repository = repository,
            .language = language,
            .messenger = messenger.application(),
            .timers = countedTimers,
            .accountService = service,
            .filePanels = &panels,
            .wallClock = &wall,
        });
    }
    AppContext context{contextOver(&accounts)};
    // The same application run without accounts.
    AppContext withoutAccounts{contextOver(nullptr)};
    std::unique_ptr<QWidget> window;
    SnackBarQueue* snackBars = nullptr;
    QWidget* home = nullptr;
    Navigator* navigator = nullptr;
};

using VaultPageFixture = VaultPageFixtureOn<>;

} // namespace app::testing
