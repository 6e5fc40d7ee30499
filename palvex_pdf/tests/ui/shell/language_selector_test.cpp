// Guards the language button: shown without a scope, stale label or marks, silent save failures.
#include "palvex_pdf/ui/shell/language_selector.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "support/test_support.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QToolButton>

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

// Builds a LanguageSelector in a plain window and checks its button, its menu entries and what
// happens to the saved choice. Without a language scope the selector takes no space; with one,
// choosing an entry changes the interface first and writes the file afterwards. The tests
// therefore read the label at once but wait for the file or for the whole task. Entries are
// compared as text, with a trailing " *" on the checked one.
QStringList entryTexts(const LanguageSelector& selector)
{
    QStringList texts;
    for (const QAction* action : selector.menu()->actions()) {
        texts.append(action->text() + (action->isChecked() ? QStringLiteral(" *") : QString()));
    }
    return texts;
}

TEST(LanguageSelector, takesNoSpaceWithoutAScope)
{
    QWidget window;
    auto* selector = new LanguageSelector(&window);
    window.show();
    EXPECT_EQ(selector->size(), QSize(0, 0));
    EXPECT_FALSE(selector->button()->isVisible());
}

TEST(LanguageSelector, showsTheCurrentCodeAndSwitchesLanguage)
{
    const testing::TempFolder folder;
    QWidget window;
    LanguageController controller(folder.path(), QLocale(QLocale::Spanish));
    LanguageScope::install(&window, &controller);
    auto* selector = new LanguageSelector(&window);
    window.show();
    EXPECT_EQ(selector->size(), QSize(44, 44));
    EXPECT_EQ(selector->button()->text(), QStringLiteral("ES"));
    EXPECT_EQ(selector->button()->toolTip(), QStringLiteral("Idioma"));
    EXPECT_EQ(entryTexts(*selector), (QStringList{QStringLiteral("ES · Español *"), QStringLiteral("EN · English"),
                                                  QStringLiteral("PT · Português (Brasil)")}));

    // The entry is found by object name, since its text is what the test checks. No events run
    // before the next checks, so the language has to change within trigger().
    selector->menu()->findChild<QAction*>(QStringLiteral("language-pt"))->trigger();
    EXPECT_EQ(controller.languageCode(), QStringLiteral("pt"));
    EXPECT_EQ(selector->button()->text(), QStringLiteral("PT"));
    EXPECT_EQ(selector->button()->toolTip(), QStringLiteral("Idioma"));
    // Portuguese is the last of the three entries, so the mark has moved there from the first.
    EXPECT_TRUE(entryTexts(*selector).last().endsWith(QStringLiteral(" *")));
    // The file is written off the UI thread, after the interface changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QDir(folder.path()).filePath(QStringLiteral("language.json"))); }, 10'000));
    EXPECT_EQ(testing::readFile(QDir(folder.path()).filePath(QStringLiteral("language.json"))),
              QByteArray(R"({"language":"pt"})"));
}

TEST(LanguageSelector, reportsAFailedSaveInTheNewLanguage)
{
    const testing::TempFolder folder;
    // A regular file stands where the controller's path needs a folder: nothing can be created at
    // file/sub, so saving fails.
    testing::writeFile(folder.file(QStringLiteral("file")), "x");
    QWidget window;
    window.resize(600, 400);
    LanguageController controller(folder.file(QStringLiteral("file/sub")), QLocale(QLocale::Spanish));
    LanguageScope::install(&window, &controller);
    auto* selector = new LanguageSelector(&window);
    window.show();
    // Waits for the whole choice, the failed save included, so the message is already queued
    // below.
    testing::run(selector->choose(QStringLiteral("en")));
    // The new language stays in force although it could not be saved, and the message is already
    // in English.
    EXPECT_EQ(controller.languageCode(), QStringLiteral("en"));
    const SnackBarQueue* queue = SnackBarQueue::find(&window);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->currentText(), QStringLiteral("Could not save your language choice."));
}

} // namespace
} // namespace app
