// Guards language switches: bound texts stuck in the old language, or in Spanish when a page was
// built before it was placed under the language's scope.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/back_button.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace app {
namespace {

// Pages reach the one language controller (and its signal) through their context, by reference.
static_assert(std::is_same_v<decltype(std::declval<const AppContext&>().language()), LanguageController&>);
static_assert(std::is_copy_constructible_v<AppContext>);

// Expected texts come from a table built afresh for the code, not from the controller under test,
// so a binding stuck in one language cannot match by accident.
QString text(const char* language, const QString& key)
{
    return AppStrings(LanguageController::normalizeCode(QString::fromLatin1(language))).t(key);
}

// Gives each test a window whose language scope leads to a controller that starts in Spanish.
// Widgets find their language by being placed under this window, so a page created without a
// parent is outside the scope until it is pushed.
class TextBindingTest : public ::testing::Test {
protected:
    TextBindingTest() { LanguageScope::install(&window, &language); }

    testing::TempFolder folder;
    // Needs the folder's path when it is built, so the folder has to be declared first.
    LanguageController language{folder.path(), QLocale(QStringLiteral("es"))};
    QWidget window;
    Navigator* navigator = new Navigator(new QWidget(), &window);
};

TEST_F(TextBindingTest, BoundTextsFollowEveryLanguageChange)
{
    auto* page = new QWidget();
    auto* label = new QLabel(page);
    auto* button = new QPushButton(page);
    auto* back = new BackButton(page);
    bindText(label, QStringLiteral("appInfo.loading"));
    bindText(button, QStringLiteral("common.close"));
    bindToolTip(label, QStringLiteral("vault.goHome"));
    // Built outside any scope: Spanish until the page is placed and shown.
    EXPECT_EQ(button->text(), text("es", QStringLiteral("common.close")));
    // The language changes while the page is still outside the window. Getting English below
    // therefore depends on the page reading the current language when it is placed, not on hearing
    // the change.
    testing::run(language.setLocale(QLocale(QStringLiteral("en"))));
    auto pushed = navigator->pushRoute(page);
    window.show();

    const auto expectLanguage = [&](const char* code) {
        EXPECT_EQ(label->text(), text(code, QStringLiteral("appInfo.loading"))) << code;
        EXPECT_EQ(button->text(), text(code, QStringLiteral("common.close"))) << code;
        EXPECT_EQ(label->toolTip(), text(code, QStringLiteral("vault.goHome"))) << code;
    };
    expectLanguage("en");
    // No bindText or bindToolTip call was made for this button: it looks after its own tooltip.
    EXPECT_EQ(back->toolTip(), QStringLiteral("Back"));
    // The controller is at "en" here, so starting with "pt" and ending with "en" makes each round
    // a real change.
    for (const char* code : {"pt", "es", "en"}) {
        testing::run(language.setLocale(QLocale(QString::fromLatin1(code))));
        expectLanguage(code);
    }
    // Popping the page is what completes the pending push, so it has to come before the run.
    navigator->pop();
    testing::run(std::move(pushed));
}

TEST_F(TextBindingTest, DialogsSpeakTheLanguageOfTheScreenThatOpenedThem)
{
    window.show();
    testing::run(language.setLocale(QLocale(QStringLiteral("pt"))));
    auto* dialog = new AppDialog();
    // The button starts with an empty text and the dialog has no parent yet, so the label checked
    // below can come only from the binding.
    bindText(dialog->addAction(AppButton::Variant::text, QString(), [] {}), QStringLiteral("common.close"));
    // Opened from the current page, not from the window, so the language has to be found upwards
    // from that page.
    auto shown = DialogOverlay::showRoute(navigator->currentPage(), dialog);
    auto* close = dialog->findChild<QPushButton*>();
    EXPECT_EQ(close->text(), text("pt", QStringLiteral("common.close")));
    // The dialog is still open here: it has to follow a later change as well, not just start in
    // the right language.
    testing::run(language.setLocale(QLocale(QStringLiteral("en"))));
    EXPECT_EQ(close->text(), text("en", QStringLiteral("common.close")));
    dialog->finish();
    testing::run(std::move(shown));
}

} // namespace
} // namespace app
