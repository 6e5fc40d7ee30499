// The reader window: three tabs with a long name cut short and its tooltip, the pending-edit
// decision over a tab with a draft, and the empty window left after the account changed.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QFile>
#include <QSet>
#include <QTest>
#include <QToolTip>

namespace app::testing {
namespace {

// The cases open several documents in one reader page over an empty first route, then measure the
// strip, the dialogs and what remains of the window by object name.
class ReaderWindowScreen : public ScreenTest {
protected:
    ~ReaderWindowScreen() override
    {
        // The pushes end (and free their frames) before the tasks go.
        if (!pushes_.empty()) {
            // Popping ends the routes whose tasks are still stored. Members are destroyed only
            // after this body, so the events processed here run while the tasks exist.
            navigator().popUntilFirst();
            QCoreApplication::processEvents();
        }
    }

    ReaderPage* showReader(const QList<LibraryDocument>& documents, const LibraryDocument& selected)
    {
        // An empty widget forms the first route, so the reader is pushed over something and can be
        // popped again.
        show(new QWidget(), QSize(1280, 800));
        auto* page = new ReaderPage(context(), {.document = selected, .documents = documents});
        pushes_.push_back(navigator().pushRoute(page));
        settle();
        // Only the selected document is waited for; the other tabs may still be loading when this
        // returns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->pageFor(selected.id())->isDocumentReady(); }, 60'000));
        settle();
        return page;
    }

    std::vector<QCoro::Task<std::any>> pushes_;
};

// Stands in for a real edit: the draft is a plain copy of its source. The paths are taken by
// value, so the coroutine owns them. QFile::copy() does not overwrite, so the output must not
// exist yet.
QCoro::Task<> copyAsDraft(QString source, QString output)
{
    QFile::copy(source, output);
    co_return;
}

TEST_F(ReaderWindowScreen, ThreeTabsWithALongNameCutShort)
{
    const QString longName = QStringLiteral("Contrato de arrendamiento del local comercial firmado 2026.pdf");
    const QList<LibraryDocument> docs = {addDocument(QStringLiteral("Acta.pdf"), 1), addDocument(longName, 2),
                                         addDocument(QStringLiteral("Factura.pdf"), 3)};
    // The third tab is selected and the pointer goes to the second, so the check of selectedId()
    // at the end shows that hovering does not switch tabs.
    ReaderPage* page = showReader(docs, docs[2]);
    QWidget* longTab = find(QStringLiteral("reader-tab-") + docs[1].id());
    ASSERT_NE(longTab, nullptr);
    const QPoint at = longTab->mapToGlobal(QPoint(60, 20));
    QTest::mouseMove(longTab, QPoint(60, 20));
    // Shown directly, so the capture has the tooltip without depending on the hover delay.
    QToolTip::showText(at, longTab->toolTip(), longTab);
    settle();
    capture(QStringLiteral("reader-three-tabs"));

    expectSound();
    EXPECT_EQ(rectOf(QStringLiteral("reader-tab-strip")).height(), 48);
    for (const LibraryDocument& d : docs) {
        // Tabs have a fixed width whatever the length of the name, which is why the long one has
        // to be cut.
        EXPECT_EQ(rectOf(QStringLiteral("reader-tab-") + d.id()).width(), 210);
    }
    auto* name = longTab->findChild<ElidedLabel*>(QStringLiteral("reader-tab-name"));
    EXPECT_TRUE(name->isElided());
    // The tooltip carries the full name, the only place where the user can read what the label
    // cuts.
    EXPECT_EQ(longTab->toolTip(), longName);
    EXPECT_FALSE(rectOf(QStringLiteral("reader-desktop-back-button")).isEmpty());
    EXPECT_EQ(page->selectedId(), docs[2].id());
}

TEST_F(ReaderWindowScreen, NamesOfSuccessiveEditsKeepTheirEndsAndANewTabComesIntoSight)
{
    // Copies made by successive operations share their beginning; eight tabs are wider than the strip.
    const QString base = QStringLiteral("Informe trimestral de resultados");
    // The empty first ending is the name of the original. These seven and the one opened later
    // make eight tabs of 210 pixels, 1680 in a window 1280 wide.
    const QStringList endings = {QString(), QStringLiteral("-comprimido"), QStringLiteral("-girado"), QStringLiteral("-firmado"),
                                 QStringLiteral("-ordenado"), QStringLiteral("-unido"), QStringLiteral("-marca-de-agua")};
    QList<LibraryDocument> docs;
    for (int i = 0; i < endings.size(); ++i) {
        docs.append(addDocument(base + endings[i] + QStringLiteral(".pdf"), i + 1));
    }
    const QString name = base + QStringLiteral("-parte-1");
    // The first tab is selected, so the strip starts at its beginning with the end out of sight.
    ReaderPage* page = showReader(docs, docs.front());
    const LibraryDocument opened = addDocument(name + QStringLiteral(".pdf"), 8);
    // Opened while the reader is already showing, so the new tab is added at the far end and the
    // strip has to scroll to it.
    run(page->openDocuments({opened}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->pageFor(opened.id())->isDocumentReady(); }, 5000));
    settle();
    QWidget* newTab = find(QStringLiteral("reader-tab-") + opened.id());
    ASSERT_NE(newTab, nullptr);
    QToolTip::showText(newTab->mapToGlobal(QPoint(60, 20)), newTab->toolTip(), newTab);
    settle();
    capture(QStringLiteral("reader-tabs-of-successive-edits"));

    expectSound();
    const QRect strip = rectOf(QStringLiteral("reader-tab-scroll"));
    // The whole tab must lie inside the visible part of the strip; a partly cut one fails.
    EXPECT_TRUE(strip.contains(rectOf(QStringLiteral("reader-tab-") + opened.id()))) << "the new tab is scrolled into sight";
    QStringList shown;
    // Added so that the loop below covers the new tab along with the first seven.
    docs.append(opened);
    for (const LibraryDocument& d : docs) {
        auto* label = page->findChild<QWidget*>(QStringLiteral("reader-tab-") + d.id())->findChild<ElidedLabel*>(QStringLiteral("reader-tab-name"));
        ASSERT_NE(label, nullptr);
        shown.append(label->shownText());
        EXPECT_EQ(label->parentWidget()->toolTip(), d.name());
        // Cut in the middle: the beginning and the end that tells the copies apart both stay.
        ASSERT_TRUE(label->isElided()) << d.name().toStdString();
        const QString text = label->shownText();
        const qsizetype cut = text.indexOf(QStringLiteral("…"));
        // At least three characters must stand before the cut. A label without the ellipsis gives
        // -1 and fails here too.
        ASSERT_GT(cut, 2) << text.toStdString();
        EXPECT_TRUE(d.name().startsWith(text.left(cut))) << text.toStdString();
        EXPECT_TRUE(d.name().endsWith(text.mid(cut + 1))) << text.toStdString();
        // Eight characters after the cut include the four of .pdf, so at least four of the
        // distinguishing ending remain: mido.pdf would just pass for the compressed copy.
        EXPECT_GE(text.size() - cut - 1, 8) << text.toStdString();
    }
    // A set drops duplicates, so equal sizes mean that no two tabs show the same text.
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size()) << shown.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(ReaderWindowScreen, PendingDecisionOverATabWithADraft)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2);
    ReaderPage* page = showReader({a}, a);
    // The draft has the same content as the document, yet staging it is enough for the tab to
    // count as edited, and closing must then ask.
    ASSERT_TRUE(run(page->pageFor(a.id())->stageEdit(copyAsDraft, QStringLiteral("Acta-editado.pdf"), {.quiet = true})));
    // The task is held and not waited for, because closing pauses on a decision that this case
    // never gives.
    auto closing = page->closeTab(a.id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-pending-decision")) != nullptr; }, 60'000));
    settle();
    capture(QStringLiteral("reader-pending-decision"));

    expectSound();
    expectCentred(QStringLiteral("reader-pending-decision"));
    const QRect cancel = rectOf(QStringLiteral("reader-pending-cancel"));
    const QRect discard = rectOf(QStringLiteral("reader-pending-discard"));
    const QRect save = rectOf(QStringLiteral("reader-pending-save"));
    // right() and left() are compared strictly, so the buttons must stand in this order without
    // overlapping.
    EXPECT_LT(cancel.right(), discard.left());
    EXPECT_LT(discard.right(), save.left()) << "save is the last, emphasised action";
}

TEST_F(ReaderWindowScreen, TheWindowLeftAfterTheAccountChanged)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 1);
    ReaderPage* page = showReader({a}, a);
    // Something covers the window, so it stays after the change until the user backs out.
    auto covering = navigator().pushRoute(new QWidget());
    settle();
    // Switches the account behind the reader's back, which ends its session while it is covered.
    repository().setActiveAccountId(QStringLiteral("otra"));
    settle();
    // Lets the event loop run a little longer than settle(), so that work started by the change
    // can finish before the cover is removed.
    QTest::qWait(50);
    navigator().pop();
    settle();
    // The reader must still be on the stack after the cover goes; otherwise the checks below would
    // measure another page.
    ASSERT_TRUE(navigator().isCurrent(page));
    capture(QStringLiteral("reader-ended"));

    expectSound();
    EXPECT_TRUE(page->sessionEnded());
    // An empty rectangle means the strip is not on screen, while the bar checked next has taken
    // its place.
    EXPECT_EQ(rectOf(QStringLiteral("reader-tab-strip")), QRect());
    EXPECT_FALSE(rectOf(QStringLiteral("reader-ended-app-bar")).isEmpty());
}

} // namespace
} // namespace app::testing
