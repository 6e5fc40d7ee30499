// Guards the library's folder browser: favourites at the root listed where they should be left
// out, a search of spaces taken as a search, accents and case separating names, the top folder
// listed twice, search and favourites not cleared or kept as the user expects, a vanished folder
// left on screen, folder moves into their own subtree, a shown folder left dangling after a
// delete or move, moves chosen under another account applied anyway (folders and documents),
// busy left set after a failure, controls active while a change runs, keyboard users locked out,
// and a large library building every row on every keystroke.
#include "data/library_fixtures.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/home/folder_browser.h"
#include "palvex_pdf/ui/home/folder_browser_widgets.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "palvex_pdf/ui/kit/icon_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::testing {
namespace {

using detail::DocumentColumn;
using detail::DocumentRow;
using detail::FolderRow;
using detail::LibraryCellButton;

// The number gives the document its id and a second time that grows with it, so two documents in a
// test differ even when their names are equal.
LibraryDocument browserDoc(int n, const QString& name, std::optional<QString> folder = std::nullopt, bool favorite = false)
{
    return LibraryDocument(docId(n), docId(n), name, at(1'700'000'000), at(1'700'000'000 + n), favorite, std::move(folder), true);
}

// Folders A ⊃ B ⊃ C and a top-level D, with documents spread over them.
struct NestedLibrary {
    // The ids come first because the two lists below use them in their initialisers.
    QString a = folderId(1), b = folderId(2), c = folderId(3), d = folderId(4);
    // Children stand before their parents here, so code that relied on meeting a parent first
    // would fail. Tests pick folders by position: folders[2] is A and folders[3] is D.
    QList<LibraryFolder> folders{LibraryFolder(c, QStringLiteral("C"), b), LibraryFolder(b, QStringLiteral("B"), a),
                                 LibraryFolder(a, QStringLiteral("A")), LibraryFolder(d, QStringLiteral("D"))};
    // One favourite lies at the root and one inside C, which separates the root list, a folder's
    // list and the favourites list. B has no documents of its own.
    QList<LibraryDocument> documents{
        browserDoc(1, QStringLiteral("raíz.pdf")),
        browserDoc(2, QStringLiteral("Favorito raíz.pdf"), std::nullopt, true),
        browserDoc(3, QStringLiteral("en A.pdf"), a),
        browserDoc(4, QStringLiteral("Élan vital.pdf"), c),
        browserDoc(5, QStringLiteral("otro en C.pdf"), c, true),
        browserDoc(6, QStringLiteral("en D.pdf"), d),
    };
};

TEST(FolderBrowserViewTest, FilterOrderAncestorsAndTheVanishedFolder)
{
    const NestedLibrary lib;
    // The cache of name keys is passed to each catalogue built in this test, so it is declared
    // before them.
    detail::NameKeyCache keys;
    const auto catalogue = std::make_shared<const detail::LibraryCatalogue>(lib.folders, lib.documents, keys);
    // All views below share one catalogue. Only the folder, the search text and the favourites
    // flag change between them, so a difference in the result comes from these three.
    const auto view = [&](std::optional<QString> current, const QString& search, bool favorites) {
        return detail::folderBrowserView({catalogue, current, search, favorites});
    };
    const auto names = [](const auto& list) {
        QStringList out;
        for (const auto& item : list) {
            out.append(item.name());
        }
        return out;
    };

    const auto root = view(std::nullopt, QString(), false);
    EXPECT_EQ(names(root.documents), QStringList{QStringLiteral("raíz.pdf")}) << "a favourite at the root is left out";
    EXPECT_EQ(names(root.rootFolders), (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
    // The count covers the whole subtree: one document in A, none in B and two in C.
    EXPECT_EQ(root.countOf(lib.a), 3);
    EXPECT_FALSE(root.filtering);

    const auto spaces = view(lib.c, QStringLiteral("   "), false);
    EXPECT_FALSE(spaces.filtering) << "spaces are no search";
    EXPECT_EQ(names(spaces.documents), (QStringList{QStringLiteral("Élan vital.pdf"), QStringLiteral("otro en C.pdf")}));
    // The chain runs from the top folder down to the current one and includes it.
    EXPECT_EQ(names(spaces.ancestors), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(spaces.topAncestorId, lib.a);
    EXPECT_EQ(names(spaces.rootFolders), QStringList{QStringLiteral("D")}) << "the top ancestor is left out of the root list";

    // The text is trimmed and folded like a name, so " ELAN " becomes "elan" and finds "Élan
    // vital.pdf".
    const auto search = view(lib.c, QStringLiteral(" ELAN "), false);
    EXPECT_TRUE(search.filtering);
    EXPECT_EQ(names(search.documents), QStringList{QStringLiteral("Élan vital.pdf")});
    EXPECT_EQ(names(search.rootFolders), (QStringList{QStringLiteral("A"), QStringLiteral("D")})) << "every root folder while filtering";
    EXPECT_TRUE(search.subfolders.isEmpty());

    // The favourites list is not tied to a folder: it holds the one from the root, which the plain
    // root list leaves out, and the one from C.
    const auto favorites = view(std::nullopt, QString(), true);
    EXPECT_EQ(names(favorites.documents), (QStringList{QStringLiteral("Favorito raíz.pdf"), QStringLiteral("otro en C.pdf")}));
    // Both filters apply together. "otro" alone picks one of the two favourites.
    EXPECT_EQ(names(view(std::nullopt, QStringLiteral("otro"), true).documents), QStringList{QStringLiteral("otro en C.pdf")});

    const auto gone = view(folderId(99), QString(), false);
    EXPECT_FALSE(gone.currentFolder) << "a vanished folder shows the root";
    EXPECT_EQ(names(gone.documents), QStringList{QStringLiteral("raíz.pdf")});

    // Names equal up to case and accents: the unaccented first, then by id.
    const QList<LibraryDocument> twins{browserDoc(9, QStringLiteral("Élan.pdf")), browserDoc(8, QStringLiteral("elan.pdf")),
                                       browserDoc(7, QStringLiteral("ELAN.pdf")), browserDoc(10, QStringLiteral("elan.pdf"))};
    const QList<LibraryFolder> none;
    const auto twinCatalogue = std::make_shared<const detail::LibraryCatalogue>(none, twins, keys);
    const auto ordered = detail::folderBrowserView({twinCatalogue, std::nullopt, QString(), false}).documents;
    // The indexing below needs all four entries, so a shorter list has to stop the test.
    ASSERT_EQ(ordered.size(), 4);
    EXPECT_EQ(ordered[3].name(), QStringLiteral("Élan.pdf")) << "the accented form after the plain ones";
    // The three plain spellings share both key and lower-cased name, so nothing but the id is left
    // to order them.
    EXPECT_TRUE(ordered[0].id() < ordered[1].id() && ordered[1].id() < ordered[2].id()) << "names equal up to case ordered by id";

    // The subtree of A whatever the list order, a loop of parents included.
    EXPECT_EQ(detail::folderTreeIds(lib.folders, lib.a), (QSet<QString>{lib.a, lib.b, lib.c}));
    // x and y name each other as parent. Following parents or children without noting the folders
    // already seen would not end.
    const QList<LibraryFolder> loop{LibraryFolder(QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("y")),
                                    LibraryFolder(QStringLiteral("y"), QStringLiteral("y"), QStringLiteral("x"))};
    EXPECT_EQ(detail::folderTreeIds(loop, QStringLiteral("x")), (QSet<QString>{QStringLiteral("x"), QStringLiteral("y")}));
    const auto loopCatalogue = std::make_shared<const detail::LibraryCatalogue>(loop, QList<LibraryDocument>{}, keys);
    // From x the chain goes to its parent y, whose parent is x again. It stops there with two
    // entries.
    const auto looped = detail::folderBrowserView({loopCatalogue, QStringLiteral("x"), QString(), false});
    EXPECT_EQ(looped.ancestors.size(), 2) << "a damaged loop of parents ends the chain";
}

// The home around the browser: its search text and favourites flag, and a record of every call.
class FolderBrowserTest : public ::testing::Test {
protected:
    // The scope has to be on the window before open() creates the browser below it, because the
    // tests compare English texts.
    FolderBrowserTest() { LanguageScope::install(&window, &language); }

    // The data is written before the repository opens on it, and the repository is set before
    // parameters() reads it. Call this once per test, since the window takes one layout.
    void open(const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders, QSize size = QSize(1000, 700))
    {
        root.seed(documents, folders);
        repository = openRepository(root);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        layout->addWidget(scroll);
        browser = new FolderBrowser(*repository, parameters(), scroll);
        // From here the scroll area owns the browser and sizes it to its own width.
        scroll->setWidget(browser);
        window.resize(size);
        window.show();
        // Focus and geometry checks need a window that is really on screen. A failed ASSERT leaves
        // open() only, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Takes a snapshot of the fixture's fields. Changing searchText, favoritesOnly or enabled has
    // no effect on the browser until a new snapshot goes through setParameters().
    FolderBrowser::Parameters parameters()
    {
        FolderBrowser::Parameters p;
        const auto record = [this](const char* what) {
            // The captured values live in the lambda object and not in the coroutine's frame, so
            // they are used before the body could suspend.
            return [this, what](LibraryDocument d) -> QCoro::Task<> {
                calls.append(QString::fromLatin1(what) + QLatin1Char(':') + d.name());
                co_return;
            };
        };
        p.onOpen = record("open");
        p.onRemove = record("remove");
        p.onPrint = record("print");
        p.onShare = record("share");
        p.onEmail = record("email");
        p.onWhatsApp = record("whatsapp");
        p.onMoveToVault = [this](LibraryDocument d) -> QCoro::Task<> {
            // The call is noted before the wait, so a test can see that the flow began while it is
            // still pending. Nothing captured is read after the wait.
            calls.append(QStringLiteral("vault:") + d.name());
            co_await vaultDone;
        };
        p.onMoveFolderToVault = [this](LibraryFolder f) -> QCoro::Task<> {
            calls.append(QStringLiteral("vault-folder:") + f.name());
            co_return;
        };
        // Rethrowing is the way to read the message inside an exception_ptr. The error is noted
        // first and the second exception thrown afterwards, so a test with errorThrows set still
        // finds the original message in `errors`.
        p.onShowError = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                errors.append(QString::fromUtf8(e.what()));
            }
            if (errorThrows) {
                throw std::runtime_error("shown badly");
            }
        };
        p.searchText = searchText;
        p.favoritesOnly = favoritesOnly;
        // Plays the part of the home: it stores the new flag and hands fresh parameters back at
        // once, while the browser is still inside its own notification. The browser therefore has
        // to cope with setParameters() being called from its callbacks.
        p.onFavoritesOnlyChanged = [this](bool on) {
            calls.append(QStringLiteral("favorites:") + (on ? QStringLiteral("on") : QStringLiteral("off")));
            favoritesOnly = on;
            browser->setParameters(parameters());
        };
        p.onClearSearch = [this] {
            calls.append(QStringLiteral("clear-search"));
            searchText.clear();
            browser->setParameters(parameters());
        };
        p.enabled = enabled;
        // Decides who shows the empty card: with no documents and no folders the browser leaves it
        // to the home.
        p.hasContent = !repository->documents().isEmpty() || !repository->folders().isEmpty();
        // The browser supplies the three buttons and this function only arranges them. Each call
        // also stores the latest atRoot value, which is how the tests learn what the browser
        // reported.
        p.controlsBuilder = [this](QWidget*, QAbstractButton* favorites, QAbstractButton* newFolder, QAbstractButton* navigation,
                                   bool atRoot) {
            atLibraryRoot = atRoot;
            auto* bar = new QWidget;
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(0, 0, 0, 0);
            for (QAbstractButton* button : {favorites, newFolder, navigation}) {
                row->addWidget(button);
            }
            return bar;
        };
        return p;
    }

    void search(const QString& text)
    {
        searchText = text;
        browser->setParameters(parameters());
    }

    // Returns the first match that is not itself hidden, or nullptr. isHidden() concerns the
    // widget alone, so one that sits in a hidden parent is still returned.
    template <typename T = QWidget> T* named(const QString& name) const
    {
        for (T* widget : window.findChildren<T*>(name)) {
            if (!widget->isHidden()) {
                return widget;
            }
        }
        return nullptr;
    }
    // Takes the last overlay in the list and gives nullptr when none is open.
    [[nodiscard]] QWidget* dialog() const
    {
        const auto open = DialogOverlay::openOver(&window);
        return open.empty() ? nullptr : open.back()->dialog();
    }
    // Gives nullptr both when the widget is absent and when no dialog is open. A test that expects
    // an absent entry must therefore make sure first that the dialog is there.
    template <typename T> T* inDialog(const QString& name) const { return dialog() != nullptr ? dialog()->findChild<T*>(name) : nullptr; }

    // Reads the layout from top to bottom, so the result has the order seen on screen. Items that
    // are not folder rows are skipped by the cast.
    [[nodiscard]] QStringList rootList() const
    {
        QStringList names;
        const QLayout* layout = named(QStringLiteral("library-folders-panel"))->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (const auto* row = qobject_cast<FolderRow*>(layout->itemAt(i)->widget())) {
                names.append(row->folder().name());
            }
        }
        return names;
    }
    // Joins the number and the name, as in "1.raíz.pdf", so one comparison checks content, order
    // and numbering. It covers the rows that exist as widgets, which in a long list are those near
    // the visible part.
    [[nodiscard]] QStringList shownDocuments() const
    {
        QStringList names;
        for (DocumentRow* row : browser->documentColumn()->rows()) {
            names.append(row->indexLabel()->text() + row->nameLabel()->name());
        }
        return names;
    }
    [[nodiscard]] QString heading() const { return named<ElidedLabel>(QStringLiteral("library-documents-heading"))->text(); }
    void click(const QString& name) const
    {
        QWidget* widget = named(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
    }
    // Finds the entry by its stored value, which does not depend on the language, and triggers it
    // without popping the menu up. It returns straight afterwards, because the action may replace
    // the row that the menu belongs to.
    void chooseInMenu(const QString& menuButton, const QString& value) const
    {
        auto* menu = named(menuButton)->findChild<QMenu*>();
        for (QAction* action : menu->actions()) {
            if (action->data().toString() == value) {
                action->trigger();
                return;
            }
        }
        FAIL() << value.toStdString();
    }
    // The short wait lets a change that was only queued begin. Without it busy() could still be
    // false from before the start, and the wait below would end too early.
    void settle() const
    {
        QTest::qWait(30);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !browser->busy(); }, 60'000));
    }

    // Fields are destroyed from the bottom up: the window goes first and takes the browser with
    // it, then the repository the browser refers to, then the files the repository was opened on.
    TempFolder folder;
    LanguageController language{folder.path(), QLocale(QStringLiteral("en"))};
    LibraryRoot root;
    std::unique_ptr<DocumentRepository> repository;
    QWidget window;
    QScrollArea* scroll = nullptr;
    FolderBrowser* browser = nullptr;
    QString searchText;
    bool favoritesOnly = false;
    bool enabled = true;
    bool atLibraryRoot = false;
    bool errorThrows = false;
    // Holds the vault flow open until a test completes it.
    Completer<bool> vaultDone;
    QStringList calls;
    QStringList errors;
};

TEST_F(FolderBrowserTest, EmptyAndLockedLibrariesShowOnlyTheRootAndTheHeading)
{
    open({}, {});
    EXPECT_NE(named(QStringLiteral("library-root")), nullptr);
    EXPECT_TRUE(rootList().isEmpty());
    EXPECT_EQ(heading(), QStringLiteral("General"));
    EXPECT_EQ(named(QStringLiteral("library-documents-empty")), nullptr) << "the home shows its own empty card";
    EXPECT_TRUE(atLibraryRoot);

    // Changing the field is not enough; the browser learns of it through the new parameters.
    enabled = false;
    browser->setParameters(parameters());
    for (const char* name : {"library-root", "library-favorites", "library-new-folder", "library-navigation"}) {
        EXPECT_FALSE(named(QString::fromLatin1(name))->isEnabled()) << name;
    }
    EXPECT_EQ(named(QStringLiteral("library-documents-empty")), nullptr);
}

TEST_F(FolderBrowserTest, BrowsingSearchingAndFavourites)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    EXPECT_EQ(rootList(), (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
    EXPECT_EQ(shownDocuments(), QStringList{QStringLiteral("1.raíz.pdf")});
    // The label counts A together with its subfolders, and D shows the singular form.
    EXPECT_EQ(named<QLabel>(QStringLiteral("library-folder-count-") + lib.a)->text(), QStringLiteral("3 PDFs"));
    EXPECT_EQ(named<QLabel>(QStringLiteral("library-folder-count-") + lib.d)->text(), QStringLiteral("1 PDF"));

    // Entering a folder clears the search and switches favourites off.
    search(QStringLiteral("en"));
    // Set directly and not by a click, and the record is cleared afterwards, so the two calls
    // expected below come from entering the folder alone.
    favoritesOnly = true;
    browser->setParameters(parameters());
    calls.clear();
    click(QStringLiteral("library-folder-open-") + lib.a);
    // The order is part of the check: favourites are switched off before the search is cleared,
    // and each of the two calls sends new parameters back into the browser.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("favorites:off"), QStringLiteral("clear-search")}));
    EXPECT_EQ(browser->currentFolderId(), lib.a);
    click(QStringLiteral("library-folder-open-") + lib.b);
    click(QStringLiteral("library-folder-open-") + lib.c);
    EXPECT_EQ(heading(), QStringLiteral("C"));
    EXPECT_EQ(rootList(), QStringList{QStringLiteral("D")}) << "A, the top ancestor, is left out";
    EXPECT_NE(named(QStringLiteral("library-ancestor-") + lib.a), nullptr);
    EXPECT_NE(named(QStringLiteral("library-ancestor-") + lib.b), nullptr);
    // The breadcrumb has buttons for the folders above the current one. C itself appears as the
    // heading.
    EXPECT_EQ(named(QStringLiteral("library-ancestor-") + lib.c), nullptr);
    EXPECT_EQ(shownDocuments(), (QStringList{QStringLiteral("1.Élan vital.pdf"), QStringLiteral("2.otro en C.pdf")}));
    EXPECT_FALSE(atLibraryRoot);
    EXPECT_EQ(named<LibraryCellButton>(QStringLiteral("library-navigation"))->text(), QStringLiteral("Back to Library"));

    // Inside B, its subfolder C stands before its documents.
    click(QStringLiteral("library-ancestor-") + lib.b);
    ASSERT_NE(named(QStringLiteral("library-folder-") + lib.c), nullptr);
    EXPECT_EQ(named(QStringLiteral("library-documents-empty-text")) != nullptr, true) << "the empty card under the subfolders";
    EXPECT_EQ(named<QLabel>(QStringLiteral("library-documents-empty-text"))->text(),
              QStringLiteral("This folder is empty. You can save or move PDFs here."));

    // A search from inside a folder: every root folder, no subfolders, no breadcrumb.
    search(QStringLiteral("ELAN"));
    EXPECT_EQ(heading(), QStringLiteral("Search results"));
    EXPECT_EQ(rootList(), (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
    EXPECT_EQ(named(QStringLiteral("library-breadcrumb")), nullptr);
    EXPECT_EQ(named(QStringLiteral("library-folder-") + lib.c), nullptr);
    EXPECT_EQ(shownDocuments(), QStringList{QStringLiteral("1.Élan vital.pdf")});

    // Toggling favourites returns to the root and keeps the search.
    calls.clear();
    click(QStringLiteral("library-favorites"));
    // One single call: leaving B for the root by this button does not clear the search, unlike
    // entering a folder.
    EXPECT_EQ(calls, QStringList{QStringLiteral("favorites:on")});
    EXPECT_EQ(browser->currentFolderId(), std::nullopt);
    EXPECT_EQ(searchText, QStringLiteral("ELAN"));
    EXPECT_EQ(heading(), QStringLiteral("Favorites"));
    EXPECT_TRUE(named<LibraryCellButton>(QStringLiteral("library-favorites"))->isChecked());
    EXPECT_EQ(named<LibraryCellButton>(QStringLiteral("library-favorites"))->iconName(), QStringLiteral("star_filled"));
    // Neither favourite contains "elan", so both filters together leave nothing. The text differs
    // from the one for an empty folder.
    EXPECT_EQ(named<QLabel>(QStringLiteral("library-documents-empty-text"))->text(), QStringLiteral("No PDFs match that filter."));
    search(QString());
    EXPECT_EQ(shownDocuments(), (QStringList{QStringLiteral("1.Favorito raíz.pdf"), QStringLiteral("2.otro en C.pdf")}));
    // No folder is open, yet the favourites list does not count as the root. A plain search does,
    // as the end of the test shows.
    EXPECT_FALSE(atLibraryRoot);

    // A search at the root still counts as the root.
    click(QStringLiteral("library-favorites"));
    search(QStringLiteral("pdf"));
    EXPECT_TRUE(atLibraryRoot);
}

TEST_F(FolderBrowserTest, OnlyFavouritesAtTheRootShowTheEmptyCard)
{
    // The library has content, but its one document is a favourite that the root list leaves out.
    // So the browser shows its own card, unlike in an empty library.
    open({browserDoc(1, QStringLiteral("fav.pdf"), std::nullopt, true)}, {});
    EXPECT_TRUE(shownDocuments().isEmpty());
    EXPECT_NE(named(QStringLiteral("library-documents-empty")), nullptr);
    click(QStringLiteral("library-favorites"));
    EXPECT_EQ(shownDocuments(), QStringList{QStringLiteral("1.fav.pdf")});
}

TEST_F(FolderBrowserTest, WidthOf700GivesColumnsAnd699Stacks)
{
    open({browserDoc(1, QStringLiteral("uno.pdf"))}, {LibraryFolder(folderId(1), QStringLiteral("A"))});
    for (const int width : {700, 699}) {
        browser->resize(width, 600);
        // A resizable scroll area sets its widget's size itself, which would undo the exact widths
        // this test needs.
        scroll->setWidgetResizable(false);
        // The height hint is read after the width has been set, because panels side by side and
        // panels one above the other need different heights.
        browser->resize(width, browser->sizeHint().height());
        QApplication::processEvents();
        const QRect folders = named(QStringLiteral("library-folders-panel"))->geometry();
        const QRect documents = named(QStringLiteral("library-documents-panel"))->geometry();
        const DocumentRow* row = browser->documentColumn()->rows().value(0);
        ASSERT_NE(row, nullptr);
        if (width == 700) {
            EXPECT_TRUE(browser->sideBySide());
            // QRect::right() is the last pixel inside the rectangle, so one more is subtracted to
            // get the gap. At 700 the two equal columns are (700 - 12) / 2 = 344 wide.
            EXPECT_EQ(documents.left() - folders.right() - 1, 12);
            EXPECT_EQ(folders.width(), documents.width());
            EXPECT_EQ(folders.top(), documents.top());
            EXPECT_EQ(row->indexLabel()->width(), 30) << "compact rows beside the folders";
        } else {
            EXPECT_FALSE(browser->sideBySide());
            // bottom() is the last pixel inside as well, hence the same correction for the
            // vertical gap of 10.
            EXPECT_EQ(documents.top() - folders.bottom() - 1, 10);
            EXPECT_EQ(documents.width(), width);
            EXPECT_EQ(row->indexLabel()->width(), 32);
        }
    }
}

TEST_F(FolderBrowserTest, CreateRenameAndRefusedNames)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    ChangeRecorder recorder(*repository);
    // Entering A first makes the parent of the new folder something other than the root, so a lost
    // parent would show.
    click(QStringLiteral("library-folder-open-") + lib.a);

    click(QStringLiteral("library-new-folder"));
    auto* field = inDialog<CountedTextField>(QStringLiteral("folder-name-field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->maxLength(), 120);
    EXPECT_TRUE(field->lineEdit()->hasFocus());
    EXPECT_EQ(static_cast<AppDialog*>(dialog())->titleLabel()->text(), QStringLiteral("New folder"));
    // The spaces at both ends must be gone in the stored name, which is searched for below as
    // "Nueva".
    QTest::keyClicks(field->lineEdit(), QStringLiteral("  Nueva  "));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    settle();
    const QList<LibraryFolder> folders = repository->folders();
    // The new folder's id is not known to the test, so it is found by name.
    const auto created = std::find_if(folders.begin(), folders.end(), [](const LibraryFolder& f) { return f.name() == QStringLiteral("Nueva"); });
    ASSERT_NE(created, folders.end());
    EXPECT_EQ(created->parentId(), lib.a) << "created inside the folder shown";
    EXPECT_EQ(browser->currentFolderId(), created->id()) << "and opened";

    // Renaming to the same name changes nothing; an invalid name reaches onShowError.
    recorder.changes.clear();
    // The new folder lies inside A, so D is still in the root list and its menu can be reached.
    chooseInMenu(QStringLiteral("library-folder-menu-") + lib.d, QStringLiteral("rename"));
    field = inDialog<CountedTextField>(QStringLiteral("folder-name-field"));
    EXPECT_EQ(field->text(), QStringLiteral("D"));
    EXPECT_EQ(static_cast<AppDialog*>(dialog())->titleLabel()->text(), QStringLiteral("Rename folder"));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(recorder.changes.isEmpty());

    chooseInMenu(QStringLiteral("library-folder-menu-") + lib.d, QStringLiteral("rename"));
    field = inDialog<CountedTextField>(QStringLiteral("folder-name-field"));
    // A slash is refused in a folder name. The dialog accepts the text, and the refusal comes back
    // through onShowError.
    field->setText(QStringLiteral("a/b"));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(errors.size(), 1);
    // A failed change has to release the controls just as a successful one does, or the browser
    // would stay locked.
    EXPECT_FALSE(browser->busy());
    EXPECT_TRUE(named(QStringLiteral("library-new-folder"))->isEnabled());

    // An empty name does nothing at all; a cancelled dialog neither.
    click(QStringLiteral("library-new-folder"));
    QTest::keyClick(inDialog<CountedTextField>(QStringLiteral("folder-name-field"))->lineEdit(), Qt::Key_Return);
    settle();
    // The one error is still that of "a/b": an empty name is dropped silently and not reported.
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(recorder.changes.isEmpty());
}

TEST_F(FolderBrowserTest, DeletingTheShownFolderShowsItsParentWithTheContents)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    browser->browseFolder(lib.c);
    // C is listed with its own menu while its parent B is open, so the first deletion goes through
    // that menu.
    browser->browseFolder(lib.b);
    chooseInMenu(QStringLiteral("library-folder-menu-") + lib.c, QStringLiteral("delete"));
    EXPECT_EQ(dialog()->objectName(), QStringLiteral("folder-remove-dialog"));
    QTest::mouseClick(inDialog<QWidget>(QStringLiteral("folder-remove-cancel")), Qt::LeftButton);
    settle();
    // Cancelling leaves all four folders in place.
    EXPECT_EQ(repository->folders().size(), 4);

    // Now delete the folder being shown, from the root list's parent A's view of B.
    browser->browseFolder(lib.b);
    // Calls the browser directly, since the folder on screen has no row with a menu. The task is
    // held while the dialog waits for its button, and run() then finishes it.
    auto done = browser->deleteFolder(LibraryFolder(lib.b, QStringLiteral("B"), lib.a));
    QTest::mouseClick(inDialog<QWidget>(QStringLiteral("folder-remove-confirm")), Qt::LeftButton);
    run(std::move(done));
    EXPECT_EQ(browser->currentFolderId(), lib.a);
    // Deleting B keeps what was inside: C now has A as its parent and shows up among A's
    // subfolders.
    EXPECT_NE(named(QStringLiteral("library-folder-") + lib.c), nullptr) << "C moved up into A";
}

TEST_F(FolderBrowserTest, MovingFolders)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    ChangeRecorder recorder(*repository);

    // The picker offers neither A nor anything below it; the root when A is at the root changes nothing.
    auto first = browser->moveFolder(lib.folders[2]);
    // This must come first. Without a dialog every lookup below would give nullptr, and the checks
    // for absent entries would pass for the wrong reason.
    ASSERT_NE(dialog(), nullptr);
    // A, B and C form the subtree being moved. Putting A under any of them would close a loop of
    // parents.
    EXPECT_EQ(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.a), nullptr);
    EXPECT_EQ(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.b), nullptr);
    EXPECT_EQ(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.c), nullptr);
    EXPECT_NE(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.d), nullptr);
    EXPECT_TRUE(inDialog<FolderListTile>(QStringLiteral("folder-picker-root"))->isSelected());
    EXPECT_EQ(inDialog<FolderListTile>(QStringLiteral("folder-picker-root"))->accessibleName(), QStringLiteral("Library"));
    // A is already at the root, so choosing the root must not be written as a change.
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-root")), Qt::LeftButton);
    run(std::move(first));
    EXPECT_TRUE(recorder.changes.isEmpty());

    // Moving A while C (inside A) is shown returns to the root.
    browser->browseFolder(lib.c);
    // A search is switched on as well, so the test can see that the return to the root clears it.
    search(QStringLiteral("x"));
    auto second = browser->moveFolder(lib.folders[2]);
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.d), Qt::LeftButton);
    run(std::move(second));
    // Still four folders: A was moved together with its contents, not copied.
    EXPECT_EQ(repository->folders().size(), 4);
    EXPECT_EQ(browser->currentFolderId(), std::nullopt);
    EXPECT_TRUE(searchText.isEmpty());

    // The vault destination hands the folder to the home.
    auto third = browser->moveFolder(lib.folders[3]);
    // The browser does not move a folder to the vault itself but passes it to onMoveFolderToVault,
    // which the fixture records.
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-vault")), Qt::LeftButton);
    run(std::move(third));
    EXPECT_TRUE(calls.contains(QStringLiteral("vault-folder:D")));
}

TEST_F(FolderBrowserTest, AnAccountSwitchWhileThePickerIsOpenDropsTheMove)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    ChangeRecorder recorder(*repository);

    auto folderMove = browser->moveFolder(lib.folders[3]);
    // The account changes between opening the picker and choosing in it. The choice belongs to the
    // account the picker was opened for, so it must not be applied to the new one.
    repository->setActiveAccountId(QStringLiteral("otra-cuenta"));
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.a), Qt::LeftButton);
    run(std::move(folderMove));

    // This picker opens under the account set just above and is overtaken by the next switch, so
    // each part has its own change of account.
    auto documentMove = browser->moveDocument(lib.documents[0]);
    repository->setActiveAccountId(QStringLiteral("tercera"));
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.a), Qt::LeftButton);
    run(std::move(documentMove));

    auto vaultMove = browser->moveDocument(lib.documents[0]);
    // Having no active account counts as a switch too. It must stop the hand-over to the vault as
    // well, which the recorder would not see and `calls` would.
    repository->setActiveAccountId(std::nullopt);
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-vault")), Qt::LeftButton);
    run(std::move(vaultMove));

    // One recorder has been watching since before the first move, so this covers the folder and
    // both document moves.
    EXPECT_TRUE(recorder.changes.isEmpty());
    EXPECT_FALSE(calls.contains(QStringLiteral("vault:raíz.pdf")));
    EXPECT_TRUE(errors.isEmpty()) << "dropped without a message";
}

TEST_F(FolderBrowserTest, DocumentMovesFavouritesAndTheVaultKeepTheBrowserBusy)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    DocumentRow* row = browser->documentColumn()->rows().value(0);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->favoriteButton(), Qt::LeftButton);
    settle();
    // The document is still in the library; only the plain root list has dropped it.
    EXPECT_TRUE(repository->documents().size() == 6);
    EXPECT_TRUE(shownDocuments().isEmpty()) << "the new root favourite leaves the root list";

    click(QStringLiteral("library-folder-open-") + lib.d);
    // The row is fetched again after each change of list, because the earlier widget may no longer
    // exist.
    row = browser->documentColumn()->rows().value(0);
    QMenu* menu = row->menu();
    menu->actions().at(4)->trigger(); // move
    ASSERT_NE(dialog(), nullptr);
    // The picker starts on the folder the document is in now.
    EXPECT_TRUE(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.d)->isSelected());
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-folder-") + lib.c), Qt::LeftButton);
    settle();
    EXPECT_TRUE(shownDocuments().isEmpty());
    browser->browseFolder(lib.c);
    // C had two documents and received the one from D.
    EXPECT_EQ(shownDocuments().size(), 3);

    row = browser->documentColumn()->rows().value(0);
    row->menu()->actions().at(4)->trigger();
    QTest::mouseClick(inDialog<FolderListTile>(QStringLiteral("folder-picker-vault")), Qt::LeftButton);
    // settle() would not do here: it waits for the change to end, and this one stays open until
    // vaultDone is completed below.
    QTest::qWait(30);
    EXPECT_TRUE(browser->busy()) << "busy until the vault flow ends";
    EXPECT_FALSE(named(QStringLiteral("library-root"))->isEnabled());
    EXPECT_FALSE(browser->documentColumn()->rows().value(0)->isEnabled());
    // The click goes to a disabled button, so no name dialog may open while the vault flow is
    // running.
    click(QStringLiteral("library-new-folder"));
    EXPECT_EQ(dialog(), nullptr) << "disabled controls start nothing";
    vaultDone.complete(true);
    settle();
    EXPECT_TRUE(named(QStringLiteral("library-root"))->isEnabled());

    // The home's own actions go straight to it.
    row = browser->documentColumn()->rows().value(0);
    calls.clear();
    // Position 0 is print and position 5 is remove. The click on the row itself then opens the
    // document, which gives the order expected below.
    row->menu()->actions().at(0)->trigger();
    row->menu()->actions().at(5)->trigger();
    QTest::mouseClick(row, Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("print:") + row->nameLabel()->name(), QStringLiteral("remove:") + row->nameLabel()->name(),
                                  QStringLiteral("open:") + row->nameLabel()->name()}));
}

TEST_F(FolderBrowserTest, AFailingErrorDisplayStillEndsTheChangeAndIsPassedOn)
{
    open({browserDoc(1, QStringLiteral("uno.pdf"))}, {});
    errorThrows = true;
    EXPECT_THROW(run(browser->change([]() -> QCoro::Task<> {
                     throw std::invalid_argument("refused");
                     // Not reached, but needed: co_return makes the lambda a coroutine. Without it
                     // the exception would leave the call itself and not be carried by the task
                     // that change() awaits.
                     co_return;
                 })),
                 std::runtime_error);
    // Two exceptions are involved. "refused" from the change reaches the error display, and the
    // display's own runtime_error is what the caller gets.
    EXPECT_EQ(errors, QStringList{QStringLiteral("refused")});
    EXPECT_FALSE(browser->busy());

    // A change asked for while disabled runs nothing.
    enabled = false;
    browser->setParameters(parameters());
    bool ran = false;
    // `ran` is captured by reference, which holds because run() finishes the task before the
    // variable goes out of scope.
    run(browser->change([&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    }));
    EXPECT_FALSE(ran);
}

TEST_F(FolderBrowserTest, KeyboardReachesTheControlsFoldersAndBreadcrumb)
{
    const NestedLibrary lib;
    open(lib.documents, lib.folders);
    // With C open, the page has breadcrumb buttons for A and B as well as the row of D in the root
    // list.
    browser->browseFolder(lib.c);
    named(QStringLiteral("library-favorites"))->setFocus();
    QStringList reached;
    for (int i = 0; i < 30; ++i) {
        // The name is noted before Tab is pressed, so the starting control counts as reached.
        // Widgets without an object name are passed over.
        if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && !focused->objectName().isEmpty()) {
            reached.append(focused->objectName());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Membership is checked, not the order, so controls may be rearranged without breaking this
    // test.
    for (const QString& name : {QStringLiteral("library-favorites"), QStringLiteral("library-new-folder"), QStringLiteral("library-navigation"),
                                QStringLiteral("library-root"), QStringLiteral("library-folder-open-") + lib.d,
                                QStringLiteral("library-folder-menu-") + lib.d, QStringLiteral("library-ancestor-") + lib.a,
                                QStringLiteral("library-ancestor-") + lib.b}) {
        EXPECT_TRUE(reached.contains(name)) << name.toStdString();
    }
    // Enter on a breadcrumb button opens its folder.
    named(QStringLiteral("library-ancestor-") + lib.a)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(browser->currentFolderId(), lib.a);
}

TEST_F(FolderBrowserTest, LargeLibrariesBuildOnlyTheRowsInSight)
{
    QList<LibraryDocument> documents;
    for (int i = 0; i < 3000; ++i) {
        // The number is padded to four digits so that the alphabetical order equals the numeric
        // one; unpadded, "10" would sort before "2".
        documents.append(browserDoc(i + 1, QStringLiteral("Documento %1.pdf").arg(i, 4, 10, QLatin1Char('0'))));
    }
    open(documents, {}, QSize(900, 600));
    DocumentColumn* column = browser->documentColumn();
    const int perScreen = 600 / column->rowHeight() + 1;
    // Rows that fit the window, plus on each side those within the band margin and two to spare.
    // The spacing between rows is left out of the division, which makes the limit slightly more
    // generous.
    const int bound = perScreen + 2 * (DocumentColumn::bandMargin / column->rowHeight() + 2);
    // 3000 rows have 2999 gaps between them. The scroll bar can be right from the start because
    // this needs the row height and no widgets.
    EXPECT_EQ(column->height(), 3000 * column->rowHeight() + 2999 * DocumentColumn::spacing) << "the height is known without the rows";
    EXPECT_LE(column->rows().size(), bound);
    EXPECT_EQ(column->rows().first()->indexLabel()->text(), QStringLiteral("1."));

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Lets the column react to the new scroll position before its rows are read.
    QApplication::processEvents();
    EXPECT_LE(column->rows().size(), bound);
    EXPECT_EQ(column->rows().last()->indexLabel()->text(), QStringLiteral("3000."));
    // The row number counts from 1 and the names from 0, so row 3000 shows 2999.
    EXPECT_EQ(column->rows().last()->nameLabel()->name(), QStringLiteral("Documento 2999.pdf"));
    EXPECT_NE(column->rows().last()->accessibleName(), QString()) << "real rows that assistive technology reaches";

    // A keystroke that keeps the rows in sight keeps their widgets.
    scroll->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    // Keeps the widget pointers themselves, so the comparison below proves that the same rows
    // stayed and were not rebuilt with equal content.
    const QList<DocumentRow*> before = column->rows();
    search(QStringLiteral("documento"));
    EXPECT_EQ(column->rows(), before);
    search(QStringLiteral("documento 29"));
    // "documento 29" matches 2900 to 2999 only. A name such as "Documento 0029" does not contain
    // it because of the leading zeros.
    EXPECT_EQ(column->documents().size(), 100);
    EXPECT_EQ(column->rows().first()->nameLabel()->name(), QStringLiteral("Documento 2900.pdf"));
    // Numbers follow the filtered list, so the first match is 1 and not its place in the whole
    // library.
    EXPECT_EQ(column->rows().first()->indexLabel()->text(), QStringLiteral("1."));
}

} // namespace
} // namespace app::testing
