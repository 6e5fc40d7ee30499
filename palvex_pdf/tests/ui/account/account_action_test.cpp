// Guards the account button and its menu: a screen's own document action ignored in favour of a
// file panel (or the other way round), a failing action escaping or shown with the wrong text,
// the information entry opening nothing, and the menu's header and entries missing.
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/account/account_action.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "support/manual_timer_source.h"
#include "support/scripted_file_panels.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

// Expected texts are looked up by key, so rewording a translation does not break the tests.
// Spanish matches the locale the fixture's language controller starts with.
QString spanishWord(const QString& key) { return AppStrings::spanish().t(key); }

// The call is counted before the failure, so a failing run still raises the count. The exception
// travels in the returned task and reaches whoever awaits it. The counter is held by reference and
// must outlive the task.
QCoro::Task<> hostDocumentAction(int& calls, bool fails)
{
    ++calls;
    if (fails) {
        throw FileSystemException(QStringLiteral("No se encuentra el PDF para enviar"), QString(), ENOENT);
    }
    co_return;
}

// Gives every test a shown window with the language and the message queue attached, and file
// panels that the test answers itself. Destruction matters as much as setup, because open dialogs
// and menu coroutines still refer to the members.
class AccountActionTest : public ::testing::Test {
protected:
    AccountActionTest()
    {
        testing::run(repository.load());
        LanguageScope::install(&window, &language);
        window.resize(900, 600);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ~AccountActionTest() override
    {
        // The information test leaves its dialog open. It is finished here, in the destructor's
        // body, while the window and the other members still exist.
        for (auto* overlay : DialogOverlay::openOver(&window)) {
            overlay->finish();
        }
        // The menu's waits end before the window goes.
        QCoreApplication::processEvents();
        // processEvents() does not by itself guarantee that deleteLater() requests are carried
        // out, so they are delivered explicitly before the members are destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window is the parent and deletes the action. Default options mean a screen that offers
    // no document action of its own.
    AccountAction* place(AccountAction::Options options = {})
    {
        auto* action = new AccountAction(context, std::move(options), &window);
        action->move(700, 10);
        action->show();
        return action;
    }

    // Needs the menu closed on entry, since toggling an open menu would close it and fail the next
    // check. A failed ASSERT leaves only this helper, and the calling test carries on.
    static void choose(AccountAction* action, const QString& entry)
    {
        action->toggleMenu();
        ASSERT_TRUE(action->menu()->isVisible());
        auto* chosen = action->menu()->findChild<QAction*>(entry);
        ASSERT_NE(chosen, nullptr) << entry.toStdString();
        chosen->trigger();
    }

    // An empty string means either that no queue was found or that it shows nothing.
    [[nodiscard]] QString message() const
    {
        const SnackBarQueue* queue = SnackBarQueue::find(&window);
        return queue != nullptr ? queue->currentText() : QString();
    }

    // The order of these members is a rule: the repository and the language take paths from the
    // folder, and the context takes references to the members above it. The window comes later
    // still, so it is destroyed before all of them.
    testing::TempFolder folder;
    DocumentRepository repository{folder.file(QStringLiteral("library")), validatePdfFile};
    LanguageController language{folder.file(QStringLiteral("settings")), QLocale(QStringLiteral("es"))};
    channels::InProcessMessenger messenger;
    // No test here moves this clock on, so what the message checks read does not hang on how fast
    // the run is.
    testing::ManualTimerSource clock;
    testing::ScriptedFilePanels panels;
    AppContext context{AppContext::Members{
        .repository = repository, .language = language, .messenger = messenger.application(), .timers = clock, .filePanels = &panels}};
    QWidget window;
    // Owned by the window; the pointer is not deleted here.
    SnackBarQueue* snackBars = new SnackBarQueue(&window, clock);
};

TEST_F(AccountActionTest, TheButtonOpensTheMenuOfThisVersion)
{
    AccountAction* action = place();
    EXPECT_EQ(action->button()->toolTip(), spanishWord(QStringLiteral("account.myAccount")));
    EXPECT_EQ(action->button()->iconName(), QStringLiteral("account_circle"));
    QTest::mouseClick(action->button(), Qt::LeftButton);
    QMenu* menu = action->menu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->width(), AccountAction::menuWidth);
    EXPECT_EQ(menu->findChild<ElidedLabel*>(QStringLiteral("account_status"))->text(),
              spanishWord(QStringLiteral("account.velmoraUnavailable")));
    QStringList entries;
    // Actions without an object name are skipped. The rest become "name=text" strings, and
    // comparing lists checks their order as well as their wording.
    for (const QAction* entry : menu->actions()) {
        if (!entry->objectName().isEmpty()) {
            entries << entry->objectName() + QLatin1Char('=') + entry->text();
        }
    }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("account_print=") + spanishWord(QStringLiteral("account.print")),
                                    QStringLiteral("account_whatsapp=") + spanishWord(QStringLiteral("account.whatsapp")),
                                    QStringLiteral("account_email=") + spanishWord(QStringLiteral("account.email")),
                                    QStringLiteral("account_information=") + spanishWord(QStringLiteral("account.information"))}));
    action->toggleMenu();
    EXPECT_FALSE(menu->isVisible());

    // The locale changes after the menu has been built, so its texts must follow. The entry is
    // looked up again, which keeps the check valid even if the menu was rebuilt.
    language.setLocale(QLocale(QStringLiteral("en")));
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("account_print"))->text(),
              AppStrings(QLocale(QStringLiteral("en"))).t(QStringLiteral("account.print")));
}

TEST_F(AccountActionTest, TheScreensOwnActionRunsInPlaceOfTheFilePanel)
{
    int prints = 0;
    int emails = 0;
    bool fails = false;
    // The lambdas capture by reference, so changing the failure switch later alters what this same
    // button does. The WhatsApp action is left out on purpose for the fallback check below.
    AccountAction* reader = place({.onPrint = [&] { return hostDocumentAction(prints, fails); },
                                   .onEmail = [&] { return hostDocumentAction(emails, fails); }});
    choose(reader, QStringLiteral("account_print"));
    EXPECT_EQ(prints, 1);
    EXPECT_FALSE(reader->menu()->isVisible());
    EXPECT_TRUE(panels.requests().empty());
    EXPECT_EQ(message(), QString());

    // The screen gave no WhatsApp action: the menu asks for a file.
    choose(reader, QStringLiteral("account_whatsapp"));
    EXPECT_EQ(panels.waitingCount(), 1);
    panels.cancel();
    // The running flag belongs to the whole process and clears only when the cancelled action has
    // finished. Going on earlier could get the next picked-file action dropped.
    EXPECT_TRUE(QTest::qWaitFor([] { return !GlobalPdfActions::isRunning(); }, 60'000));

    // A failing action of the screen is told, and the menu stays usable.
    fails = true;
    choose(reader, QStringLiteral("account_email"));
    EXPECT_EQ(emails, 1);
    EXPECT_EQ(message(), spanishWord(QStringLiteral("account.actionError")));
    fails = false;
    choose(reader, QStringLiteral("account_email"));
    // Reaching 2 proves that the earlier failure left nothing behind that blocks a second run.
    EXPECT_EQ(emails, 2);

    // On a screen without a document every entry picks a file.
    AccountAction* home = place();
    choose(home, QStringLiteral("account_print"));
    // The count stays at 1 because the new button has its own empty options and must not reach the
    // first screen's print action.
    EXPECT_EQ(prints, 1);
    EXPECT_EQ(panels.waitingCount(), 1);
    panels.cancel();
    EXPECT_TRUE(QTest::qWaitFor([] { return !GlobalPdfActions::isRunning(); }, 60'000));
}

TEST_F(AccountActionTest, TheInformationEntryOpensTheInformationDialog)
{
    AccountAction* action = place();
    choose(action, QStringLiteral("account_information"));
    const auto open = DialogOverlay::openOver(&window);
    // ASSERT rather than EXPECT, because back() on an empty list is undefined.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open.back()->dialog()->objectName(), QStringLiteral("app_information_dialog"));
}

} // namespace
} // namespace app
