// The library home when the user changes the language: every text it shows follows at once (the
// toolbar row, the root button, the folder counts and the dates included), with the folder the
// user is in and the search kept, and reads as a home built in that language from the start.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/home/folder_browser.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

namespace app::testing {
namespace {

constexpr QSize homeSize(1280, 800);

void collectTexts(const QWidget& top, QStringList& texts)
{
    const auto add = [&texts](const QString& text) {
        if (!text.trimmed().isEmpty()) {
            texts << text;
        }
    };
    for (const QWidget* widget : top.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&top)) {
            continue;
        }
        add(widget->toolTip());
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            add(label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            add(button->text());
        } else if (const auto* elided = qobject_cast<const ElidedLabel*>(widget)) {
            add(elided->text());
        } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
            add(field->text());
            add(field->placeholderText());
        } else if (const auto* box = qobject_cast<const ScaleToFitBox*>(widget)) {
            // The header's actions live in a scene of their own.
            add(box->child()->toolTip());
            collectTexts(*box->child(), texts);
        }
    }
}

// Every text the window shows a user, tooltips included, in a fixed order.
QStringList visibleTexts(const QWidget& top)
{
    QStringList texts;
    collectTexts(top, texts);
    texts.sort();
    return texts;
}

// Puts a home into the state of the case: inside `folderId`, searching "contrato".
void browse(QWidget& top, LibraryPage& home, const QString& folderId)
{
    home.browser()->browseFolder(folderId);
    top.findChild<QLineEdit*>(QStringLiteral("home-search-field"))->setText(QStringLiteral("contrato"));
}

TEST_F(ScreenTest, LibraryHomeFollowsALanguageChangeAtOnce)
{
    const LibraryFolder work = run(repository().createFolder(QStringLiteral("Trabajo")));
    // Page counts differ: the library keeps one document per content.
    for (const auto& [name, pages] : {std::pair("Contrato alquiler.pdf", 1), std::pair("Contrato luz.pdf", 2)}) {
        const LibraryDocument document = addDocument(QString::fromUtf8(name), pages);
        run(repository().assignDocumentFolder(document.id(), work.id()));
    }
    addDocument(QStringLiteral("Manual.pdf"), 3);
    auto* home = new LibraryPage(context());
    show(home, homeSize);
    browse(window(), *home, work.id());
    settle();
    capture(QStringLiteral("library-home-language-es"));
    const QStringList spanish = visibleTexts(window());
    ASSERT_TRUE(spanish.contains(QStringLiteral("2 PDF")));

    run(language().setLocale(QLocale(QLocale::English)));
    settle();
    capture(QStringLiteral("library-home-language-en"));
    const QStringList english = visibleTexts(window());
    EXPECT_EQ(home->browser()->currentFolderId(), std::optional<QString>(work.id())) << "the folder the user is in stays";
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("home-search-field"))->text(), QStringLiteral("contrato")) << "the search stays";
    EXPECT_TRUE(english.contains(QStringLiteral("2 PDFs")));
    expectSound();

    // A home built in English from the start, in the same state, shows the same texts.
    QWidget fresh;
    LanguageScope::install(&fresh, &language());
    new SnackBarQueue(&fresh, timers());
    auto* freshHome = new LibraryPage(context());
    auto* layout = new QVBoxLayout(&fresh);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Navigator(freshHome));
    fresh.setFixedSize(homeSize);
    fresh.show();
    settle();
    browse(fresh, *freshHome, work.id());
    settle();
    const QStringList built = visibleTexts(fresh);
    for (const QString& text : built) {
        EXPECT_EQ(english.count(text), built.count(text)) << "after the switch: " << text.toStdString();
    }
    for (const QString& text : english) {
        EXPECT_TRUE(built.contains(text)) << "left from before the switch: " << text.toStdString();
    }
}

} // namespace
} // namespace app::testing
