// Guards the library's document row: sizes that ignore the compact form, a disabled row that
// still opens or acts, menu entries out of order or calling the wrong action, a name shown unlike
// its width, and dates written in the system's locale instead of the interface language.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace app::detail {
namespace {

LibraryDocument document(const QString& name, bool favorite = false)
{
    // 5 March 2026, noon local time: the same day in every time zone the test may run in.
    const QDateTime opened(QDate(2026, 3, 5), QTime(12, 0));
    // The fourth argument is the present moment and the fifth the fixed opening day, so a row that
    // wrote the wrong one would fail the date test. Milliseconds are multiplied by 1000 because
    // the factory takes microseconds. The id "d1" reappears at the end of the row's object names.
    return LibraryDocument(QStringLiteral("d1"), QStringLiteral("d1"), name, DateTime::nowUtc(),
                           DateTime::fromMicrosecondsSinceEpoch(opened.toMSecsSinceEpoch() * 1000, true), favorite,
                           std::nullopt, true);
}

class DocumentRowTest : public ::testing::Test {
protected:
    // The scope is installed before a row exists, so that rows created under the window find the
    // English texts.
    DocumentRowTest() { LanguageScope::install(&window, &language); }

    // The new row belongs to the window through its parent pointer, so a test may leave it there
    // or delete it earlier.
    DocumentRow* row(const QString& name, bool compact, bool enabled, bool favorite = false)
    {
        DocumentRowActions actions;
        // Each callback notes its own word. The lambda keeps just the pointer, which is sound
        // because string literals live as long as the program. The six menu words equal
        // DocumentRow::menuValues(), so the menu test can compare both lists directly.
        const auto record = [this](const char* what) { return [this, what] { calls.append(QString::fromLatin1(what)); }; };
        actions.onOpen = record("open");
        actions.onToggleFavorite = record("favorite");
        actions.onMove = record("move");
        actions.onRemove = record("remove");
        actions.onPrint = record("print");
        actions.onShare = record("share");
        actions.onEmail = record("email");
        actions.onWhatsApp = record("whatsapp");
        return new DocumentRow(3, document(name, favorite), compact, enabled, std::move(actions), &window);
    }

    // The order of these fields matters: the language controller reads the folder's path while it
    // is being constructed, and the window with its rows is destroyed before the controller.
    testing::TempFolder folder;
    LanguageController language{folder.path(), QLocale(QStringLiteral("en"))};
    QWidget window;
    QStringList calls;
};

TEST_F(DocumentRowTest, CompactAndNormalMetrics)
{
    for (const bool compact : {true, false}) {
        DocumentRow* shown = row(QStringLiteral("Informe.pdf"), compact, true);
        shown->resize(500, 64);
        shown->show();
        EXPECT_EQ(shown->objectName(), QStringLiteral("library-document-d1"));
        EXPECT_EQ(shown->indexLabel()->text(), QStringLiteral("3."));
        EXPECT_EQ(shown->indexLabel()->width(), compact ? 30 : 32);
        EXPECT_TRUE(shown->indexLabel()->alignment().testFlag(Qt::AlignRight));
        EXPECT_EQ(shown->badge()->size(), compact ? QSize(24, 24) : QSize(28, 28));
        EXPECT_EQ(shown->favoriteButton()->objectName(), QStringLiteral("library-document-favorite-d1"));
        EXPECT_EQ(shown->menuButton()->objectName(), QStringLiteral("library-document-menu-d1"));
        // Both passes use the same object names under the same window, so the first row is removed
        // before the second is made.
        delete shown;
    }
}

TEST_F(DocumentRowTest, NameIsShortenedForItsWidthWithTheFullNameAsTooltip)
{
    const QString name = QStringLiteral("Contrato de arrendamiento del local comercial firmado 2026.pdf");
    DocumentRow* shown = row(name, false, true);
    shown->resize(320, 64);
    // The window and the row are both shown so that the name label has its laid-out width when its
    // text is read.
    window.show();
    shown->show();
    const QString text = shown->nameLabel()->shownText();
    EXPECT_TRUE(text.contains(QStringLiteral("\u2026"))) << text.toStdString();
    // The end of the name survives with twelve characters: "ado 2026.pdf" is 3 + 1 + 8.
    EXPECT_TRUE(text.endsWith(QStringLiteral("ado 2026.pdf"))) << text.toStdString();
    EXPECT_LE(shown->nameLabel()->fontMetrics().horizontalAdvance(text), shown->nameLabel()->width());
    EXPECT_EQ(shown->nameLabel()->toolTip(), name);
    // Widening must bring back the whole name, so the shortening has to start from the full name
    // and not from the text shown last.
    shown->resize(900, 64);
    EXPECT_EQ(shown->nameLabel()->shownText(), name);
}

TEST_F(DocumentRowTest, DisabledRowIgnoresClicksAndDisablesStarAndMenu)
{
    DocumentRow* idle = row(QStringLiteral("a.pdf"), false, false);
    idle->resize(400, 64);
    idle->show();
    // The live row below is clicked at the same point, so the empty record here comes from the
    // disabled state and not from a missed target.
    QTest::mouseClick(idle, Qt::LeftButton, {}, QPoint(100, 30));
    QTest::keyClick(idle, Qt::Key_Return);
    EXPECT_FALSE(idle->favoriteButton()->isEnabled());
    EXPECT_FALSE(idle->menuButton()->isEnabled());
    EXPECT_TRUE(calls.isEmpty());

    DocumentRow* live = row(QStringLiteral("a.pdf"), false, true, true);
    live->resize(400, 64);
    live->show();
    QTest::mouseClick(live, Qt::LeftButton, {}, QPoint(100, 30));
    live->favoriteButton()->click();
    // The star adds "favorite" alone. A second "open" would mean that its click had also reached
    // the row.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("open"), QStringLiteral("favorite")}));
    EXPECT_EQ(live->favoriteButton()->toolTip(), QStringLiteral("Remove favorite"));
    EXPECT_EQ(live->favoriteButton()->iconName(), QStringLiteral("star_filled"));
    EXPECT_EQ(live->menuButton()->toolTip(), QStringLiteral("More options"));
}

TEST_F(DocumentRowTest, MenuListsSixEntriesInOrderEachCallingItsAction)
{
    DocumentRow* shown = row(QStringLiteral("a.pdf"), true, true);
    const QList<QAction*> actions = shown->menu()->actions();
    // The loop indexes three lists with the same counter, so a wrong size has to end the test
    // here.
    ASSERT_EQ(actions.size(), 6);
    const QStringList texts{QStringLiteral("Print PDF"), QStringLiteral("Send PDF"), QStringLiteral("Send by email…"),
                            QStringLiteral("Send with WhatsApp…"), QStringLiteral("Move to…"), QStringLiteral("Remove from library")};
    // The menu is measured without being popped up, so its style has to be applied before the
    // entry heights are read.
    shown->menu()->ensurePolished();
    for (int i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i]->text(), texts[i]);
        EXPECT_EQ(actions[i]->data().toString(), DocumentRow::menuValues()[i]);
        // The first four entries carry an icon; "Move to…" and "Remove from library", at 4 and 5,
        // do not.
        EXPECT_EQ(actions[i]->icon().isNull(), i >= 4) << i;
        EXPECT_EQ(shown->menu()->actionGeometry(actions[i]).height(), 48) << i;
        actions[i]->trigger();
    }
    EXPECT_EQ(calls, DocumentRow::menuValues());
    // The checks above compare the menu with menuValues() itself, so its content and order are
    // pinned here by a list written out in full.
    EXPECT_EQ(DocumentRow::menuValues(), (QStringList{QStringLiteral("print"), QStringLiteral("share"), QStringLiteral("email"),
                                                      QStringLiteral("whatsapp"), QStringLiteral("move"), QStringLiteral("remove")}));
}

TEST_F(DocumentRowTest, DateFollowsTheInterfaceLanguageNotTheSystemLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept so that the last line
    // can put it back for the tests that follow.
    const QLocale system = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char* language;
        QString date;
        QString tooltip;
    };
    for (const Case& c : {Case{"es", QStringLiteral("5 mar 2026"), QStringLiteral("Última apertura: 5 mar 2026")},
                          Case{"en", QStringLiteral("Mar 5, 2026"), QStringLiteral("Last opened: Mar 5, 2026")},
                          Case{"pt", QStringLiteral("5 de mar. de 2026"), QString()}}) {
        // Controller, page and row are made anew for each language and destroyed in reverse order.
        // The row is a local object with a parent, which works because it goes first and takes
        // itself off the page's list of children.
        LanguageController chosen{folder.path(), LanguageController::normalizeCode(QString::fromLatin1(c.language))};
        QWidget page;
        LanguageScope::install(&page, &chosen);
        const DocumentRow shown(1, document(QStringLiteral("a.pdf")), false, true, {}, &page);
        EXPECT_EQ(shown.dateLabel()->text(), c.date) << c.language;
        // The Portuguese case gives no tooltip text, so for it only the ending with the date is
        // checked.
        if (!c.tooltip.isEmpty()) {
            EXPECT_EQ(shown.dateLabel()->toolTip(), c.tooltip);
        }
        EXPECT_TRUE(shown.dateLabel()->toolTip().endsWith(c.date));
    }
    // EXPECT failures do not leave the function, so this line is reached after them. An ASSERT in
    // the loop would skip it and leave German as the default.
    QLocale::setDefault(system);
}

} // namespace
} // namespace app::detail
