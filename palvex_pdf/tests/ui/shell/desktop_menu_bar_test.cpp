// Guards the menu bar: File and Find items follow the front screen's registration, Edit items
// follow the focus into text fields and act on that field, a failing command is logged under
// its name and leaves the menu usable, and a language change retitles the menus.
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "support/test_support.h"

#include <QAction>
#include <QCoroTimer>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace app {
namespace {

// Puts a DesktopMenuBar into a shown window, with its own menu controller and a language
// controller that starts in Spanish, then checks the state, text and effect of its actions. Each
// test changes one kind of input, such as a registration, the focus, the locale or a key press,
// and runs the event loop so that queued updates reach the menus. Actions are looked up by key, so
// lookups survive a language change. Log capture is process-wide: one test points this variable at
// its own list and must clear it again.
QStringList* capturedLog = nullptr;

// Qt takes a plain function pointer as message handler, so the target list cannot be captured and
// is reached through capturedLog. While that is null, messages are dropped.
void captureMessages(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& message)
{
    if (capturedLog != nullptr) {
        capturedLog->append(message);
    }
}

// Member order matters: the folder exists before the language controller that takes its path, and
// the window, which owns the bar, is destroyed while the menu controller is still alive.
struct MenuBarTest : ::testing::Test {
    testing::TempFolder folder;
    DesktopMenuController controller;
    QWidget window;
    LanguageController language{folder.path(), QLocale(QLocale::Spanish)};
    QWidget* page = new QWidget;
    QLineEdit* field = new QLineEdit(page);
    QPushButton* button = new QPushButton(page);
    DesktopMenuBar* bar = nullptr;

    void SetUp() override
    {
        // The scope is installed before the bar is built, so the bar is created in a window that
        // already has a language.
        LanguageScope::install(&window, &language);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->addWidget(field);
        pageLayout->addWidget(button);
        bar = new DesktopMenuBar(page, {.controller = controller}, &window);
        (new QVBoxLayout(&window))->addWidget(bar);
        window.show();
        // setFocus() gives a widget the keyboard focus only in the active window, and the Edit
        // items depend on that focus.
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
    }

    QAction* item(const char* key) const { return bar->action(QString::fromLatin1(key)); }

    void focus(QWidget* widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
    }
};

TEST_F(MenuBarTest, FileAndFindItemsFollowTheFrontRegistration)
{
    // The order here is paired by index with homeEnabled below, so both lists must change
    // together.
    const std::vector<const char*> commands = {"macMenu.openPdf", "macMenu.print", "macMenu.exportPdf",
                                               "macMenu.find", "macMenu.findNext", "macMenu.findPrevious"};
    for (const char* key : commands) {
        EXPECT_FALSE(item(key)->isEnabled()) << key;
    }
    int opened = 0;
    // Members left out of the set stay null, which is what keeps their items disabled. The
    // callback holds a reference to opened, which is declared first and so outlives the
    // registration.
    auto home = controller.registerActions({.openPdf = makeMenuCallback([&]() -> QCoro::Task<> {
                                                ++opened;
                                                co_return;
                                            }),
                                            .find = makeMenuCallback([]() -> QCoro::Task<> { co_return; })});
    // The controller announces changes through the event loop, so the items are read only after
    // this pass.
    QCoreApplication::processEvents();
    // Only index 0 (openPdf) and index 3 (find) were registered, so just those two are true.
    const std::vector<bool> homeEnabled = {true, false, false, true, false, false};
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(item(commands[i])->isEnabled(), homeEnabled[i]) << commands[i];
    }
    item("macMenu.openPdf")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
    // The shortcut reaches the command from anywhere in the window, a text field included.
    focus(field);
    QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(item("macMenu.openPdf")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(item("macMenu.findPrevious")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));

    // Destroying the handle is enough to withdraw its actions; no explicit dispose() is needed.
    home.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(item("macMenu.openPdf")->isEnabled());
}

TEST_F(MenuBarTest, FailingCommandsAreLoggedUnderTheirNameAndTheMenuStaysUsable)
{
    QStringList log;
    capturedLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    int printed = 0;
    // The zero-length sleep suspends the coroutine, so the exception is thrown later from the
    // event loop and not inside trigger(). The lambda captures nothing, so the resumed coroutine
    // does not depend on the closure.
    auto failing = []() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throw std::runtime_error("printer gone");
    };
    auto registration = controller.registerActions({.openPdf = makeMenuCallback(failing), .print = makeMenuCallback(failing)});
    QCoreApplication::processEvents();
    // Both commands are started before events run, so two failures are pending at once; the log is
    // expected in trigger order.
    item("macMenu.openPdf")->trigger();
    item("macMenu.print")->trigger();
    QCoreApplication::processEvents();
    // The registration that failed is updated, not replaced, to show that it still works after an
    // exception.
    registration->update({.print = makeMenuCallback([&]() -> QCoro::Task<> {
        ++printed;
        co_return;
    })});
    QCoreApplication::processEvents();
    item("macMenu.print")->trigger();
    QCoreApplication::processEvents();
    // Handler and pointer are both put back before log goes out of scope; a later message would
    // otherwise be appended to a destroyed list.
    qInstallMessageHandler(previous);
    capturedLog = nullptr;

    // The whole list is compared, so any other Qt message logged during the capture fails the test
    // too. Commands are named in the window's language, without the & marker.
    EXPECT_EQ(log, (QStringList{QStringLiteral("while performing Abrir PDF: printer gone"),
                                QStringLiteral("while performing Imprimir: printer gone")}));
    EXPECT_EQ(printed, 1);
}

TEST_F(MenuBarTest, EditItemsActOnTheFocusedTextFieldOnly)
{
    const std::vector<const char*> editItems = {"macMenu.cut", "macMenu.copy", "macMenu.paste", "macMenu.selectAll"};
    focus(button);
    for (const char* key : editItems) {
        EXPECT_FALSE(item(key)->isEnabled()) << key;
    }
    focus(field);
    for (const char* key : editItems) {
        EXPECT_TRUE(item(key)->isEnabled()) << key;
    }
    field->setText(QStringLiteral("hola mundo"));
    // No events are processed between the triggers and the checks, so the Edit items have to act
    // on the field at once.
    item("macMenu.selectAll")->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("hola mundo"));
    item("macMenu.cut")->trigger();
    EXPECT_EQ(field->text(), QString());
    // Cut left the text on the clipboard and the field empty. Each paste inserts at the cursor,
    // which ends up behind the inserted text, so two pastes give the 10 characters twice, 20 in
    // all.
    item("macMenu.paste")->trigger();
    item("macMenu.paste")->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("hola mundohola mundo"));

    field->setReadOnly(true);
    // Focus leaves and returns so that the items are judged again with the field read-only. Copy
    // was enabled above on an empty editable field, so a missing selection is not what disables it
    // here.
    focus(button);
    focus(field);
    EXPECT_FALSE(item("macMenu.copy")->isEnabled());
}

TEST_F(MenuBarTest, ALanguageChangeRetitlesTheMenus)
{
    const auto titles = [this] {
        QStringList texts;
        for (QAction* menu : bar->menuBar()->actions()) {
            texts.append(menu->text());
        }
        return texts;
    };
    EXPECT_EQ(titles(), (QStringList{"&PDF VELMORA", "&Archivo", "&Edición", "&Ventana"}));
    // Runs the locale change to its end; the event pass after it lets the bar retitle itself
    // before the texts are read.
    testing::run(language.setLocale(QLocale(QLocale::English)));
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(), (QStringList{"&PDF VELMORA", "&File", "&Edit", "&Window"}));
    EXPECT_EQ(item("macMenu.openPdf")->text(), QStringLiteral("&Open PDF…"));
    EXPECT_EQ(item("about")->text(), QStringLiteral("&About PDF VELMORA"));
}

// Every item of every menu, the ones the application adds for the window included, speaks the
// window's language and carries an Alt letter of its own within its menu.
TEST_F(MenuBarTest, EveryItemIsTranslatedAndHasItsOwnMnemonic)
{
    // Separators are skipped, so an item's index within its menu can be compared between
    // languages.
    const auto table = [this] {
        std::vector<std::pair<QString, QStringList>> menus;
        for (QAction* title : bar->menuBar()->actions()) {
            QStringList items;
            for (QAction* entry : title->menu()->actions()) {
                if (!entry->isSeparator()) {
                    items.append(entry->text());
                }
            }
            menus.emplace_back(title->text(), items);
        }
        return menus;
    };
    testing::run(language.setLocale(QLocale(QLocale::English)));
    QCoreApplication::processEvents();
    const auto english = table();
    ASSERT_EQ(english.size(), 4U);
    // Shows the rule for mnemonics: Minimize already uses M, so Maximize marks its second letter.
    EXPECT_EQ(english[3].second, (QStringList{"&Minimize", "M&aximize", "&Full Screen"}));
    for (const QLocale::Language other : {QLocale::Spanish, QLocale::Portuguese}) {
        testing::run(language.setLocale(QLocale(other, other == QLocale::Portuguese ? QLocale::Brazil : QLocale::Spain)));
        QCoreApplication::processEvents();
        const auto translated = table();
        ASSERT_EQ(translated.size(), english.size());
        for (size_t m = 0; m < translated.size(); ++m) {
            const QStringList& items = translated[m].second;
            // Equal sizes are asserted, not just expected, because the loop below indexes the
            // English list with the same i.
            ASSERT_EQ(items.size(), english[m].second.size());
            // Created anew for each menu: a letter may be used again in another menu, but not
            // twice in one.
            QSet<QChar> letters;
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QString& text = items.at(i);
                EXPECT_NE(text, english[m].second.at(i)) << "English item in " << QLocale::languageToString(other).toStdString();
                // The letter after the marker is the mnemonic: in "&Minimize" the marker is at 0
                // and the letter at 1 is stored as m. Lower case is used because Alt letters
                // ignore case.
                const qsizetype marker = text.indexOf(QLatin1Char('&'));
                ASSERT_GE(marker, 0) << text.toStdString();
                ASSERT_LT(marker + 1, text.size());
                EXPECT_FALSE(letters.contains(text.at(marker + 1).toLower())) << text.toStdString();
                letters.insert(text.at(marker + 1).toLower());
            }
        }
    }
    // The loop ended on Portuguese, so this reads the Portuguese menu. Both words start with S, so
    // the second item marks d.
    EXPECT_EQ(table()[0].second, (QStringList{"&Sobre o PDF VELMORA", "Sair &do PDF VELMORA"}));
}

TEST_F(MenuBarTest, F10OpensTheFirstMenu)
{
    focus(field);
    QTest::keyClick(field, Qt::Key_F10);
    QCoreApplication::processEvents();
    QMenu* first = bar->menuBar()->actions().constFirst()->menu();
    EXPECT_TRUE(first->isVisible());
    // Closes the popup so that it is not still open when the fixture destroys the window.
    first->close();
}

} // namespace
} // namespace app
