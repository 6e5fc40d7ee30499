// Guards the tab's sticky notes on real PDFs written by pikepdf, driven as the user drives them:
// a note that starts off a turned page, a marker that drifts from the pointer or leaves the page,
// a blank comment that is written anyway, a note added by the session that a tap cannot open (or
// a discarded one that still opens), the wrong note of two overlapping ones, the grown edge off by
// a tenth of a point, and a listing failure reported on every tap.
#include "reader_inline_text_fixture.h"

#include "support/pointer_drag.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/annotation_manager.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/reader/pdf_inline_note_placement.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace app {
namespace {

constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;
const QString kEmptyComment = QStringLiteral("Escribí un comentario antes de aplicar.");

QString noteSpanish(const QString& key) { return AppStrings::spanish().t(key); }

TEST(InlineNoteLayoutTest, MarkerOnThePointAndCardBesideItKeptOnThePage)
{
    struct Case {
        const char* name;
        QSizeF view;
        QPointF point;
        QPointF marker;
        QRectF card;
    };
    const std::vector<Case> cases{
        {"room on the right", {595, 842}, {100, 100}, {83, 83}, {134, 80, 290, 235}},
        {"exactly room on the right", {595, 842}, {263, 300}, {246, 283}, {297, 280, 290, 235}},
        {"no room on the right", {595, 842}, {404.8, 210}, {387.8, 193}, {98.8, 190, 290, 235}},
        {"bottom-right corner", {595, 842}, {595, 842}, {561, 808}, {289, 599, 290, 235}},
        {"top-left corner", {595, 842}, {0, 0}, {0, 0}, {34, 8, 290, 235}},
        {"a page smaller than the card", {90, 100}, {45, 50}, {28, 33}, {8, 8, 100, 120}},
        {"a page narrower than the marker", {20, 400}, {10, 200}, {0, 183}, {8, 157, 100, 235}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const inline_note_layout::Layout layout = inline_note_layout::place(c.point, c.view);
        EXPECT_EQ(layout.marker, QRectF(c.marker, QSizeF(34, 34)));
        EXPECT_NEAR(layout.card.left(), c.card.left(), 1e-9);
        EXPECT_NEAR(layout.card.top(), c.card.top(), 1e-9);
        EXPECT_EQ(layout.card.size(), c.card.size());
    }
}

class ReaderNoteTest : public testing::InlineTextFixture {
protected:
    // A library document made by note_fixture.py (`notes` or `rotated`).
    LibraryDocument fixture(const QString& command, const QString& name)
    {
        const QString path = folder.file(command + QStringLiteral(".pdf"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {testing::sourceDir() + QStringLiteral("/palvex_pdf/tests/ui/reader/note_fixture.py"), command, path});
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString() << " (python3-pikepdf missing?)";
        return importPdf(name, testing::readFile(path));
    }

    // The placement of the held draft, once it is on screen.
    static PdfInlineNotePlacement* placementOf(ReaderDocumentPage* tab)
    {
        PdfInlineNotePlacement* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                const auto draft = tab->heldNoteDraft();
                for (auto* placement : tab->findChildren<PdfInlineNotePlacement*>()) {
                    if (draft && placement->draft() == draft && placement->isVisible()) {
                        found = placement;
                    }
                }
                return found != nullptr;
            },
            5000);
        return found;
    }

    static PdfInlineNotePlacement* startNote(ReaderDocumentPage* tab)
    {
        testing::run(tab->addNote());
        return placementOf(tab);
    }

    static void type(PdfInlineNotePlacement* placement, const QString& text)
    {
        auto* editor = qobject_cast<QPlainTextEdit*>(placement->field()->editor());
        editor->setFocus();
        QTest::keyClicks(editor, text);
    }

    // The note dialog's text, once one is open; empty when none opened.
    QString openedNote()
    {
        (void)QTest::qWaitFor([&] { return topDialog() != nullptr; }, 5000);
        DialogOverlay* overlay = topDialog();
        if (overlay == nullptr || overlay->dialog()->objectName() != QStringLiteral("reader-note-dialog")) {
            return {};
        }
        auto* text = overlay->dialog()->findChild<QLabel*>(QStringLiteral("reader-note-text"));
        return text != nullptr ? text->text() : QString();
    }

    // Closes the note dialog with its button, as the user does.
    void closeNote(ReaderDocumentPage* tab)
    {
        DialogOverlay* overlay = topDialog();
        ASSERT_NE(overlay, nullptr);
        auto* close = overlay->dialog()->findChild<QAbstractButton*>(QStringLiteral("reader-note-close"));
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        READER_WAIT_FOR(topDialog() == nullptr && !tab->noteDialogOpen());
    }

    static PdfPageTap tapAt(double x, double y) { return {.pageIndex = 0, .x = x, .y = y, .pageWidth = kA4Width, .pageHeight = kA4Height}; }
};

TEST_F(ReaderNoteTest, NoteStartsOnThePageFollowsThePointerAndStopsAtTheEdges)
{
    struct Case {
        const char* fixture;
        int rotation;
    };
    for (const Case& c : {Case{"notes", 0}, Case{"rotated", 90}}) {
        SCOPED_TRACE(c.rotation);
        ReaderDocumentPage* tab = openReady(fixture(QLatin1String(c.fixture), QStringLiteral("Acta-%1.pdf").arg(c.rotation)));
        PdfInlineNotePlacement* placement = startNote(tab);
        ASSERT_NE(placement, nullptr);
        const std::shared_ptr<PdfInlineNoteDraft> draft = tab->heldNoteDraft();
        // In the unrotated frame, from the unrotated size: the same start on both pages.
        EXPECT_NEAR(draft->x, 404.79, 0.01);
        EXPECT_NEAR(draft->y, 631.42, 0.01);
        const QPointF start = placement->notePosition();
        EXPECT_TRUE(QRectF(QPointF(), placement->pageArea().size()).contains(start)) << "the note starts on the page as shown";
        EXPECT_TRUE(placement->pageArea().contains(placement->marker()->geometry()));

        // Measured from the drag's start: after three steps the note is where the pointer went.
        testing::dragBy(placement->marker(), QPoint(-50, 30));
        EXPECT_NEAR(placement->notePosition().x(), start.x() - 50, 0.01);
        EXPECT_NEAR(placement->notePosition().y(), start.y() + 30, 0.01);

        // Far past the page's corners: the note stops on them, the marker stays whole on the page.
        const QSizeF view = placement->pageArea().size();
        testing::dragBy(placement->marker(), QPoint(5000, 5000));
        EXPECT_NEAR(placement->notePosition().x(), view.width(), 0.01);
        EXPECT_NEAR(placement->notePosition().y(), view.height(), 0.01);
        EXPECT_TRUE(placement->pageArea().contains(placement->marker()->geometry()));
        testing::dragBy(placement->marker(), QPoint(-9000, -9000));
        EXPECT_NEAR(placement->notePosition().x(), 0, 0.01);
        EXPECT_NEAR(placement->notePosition().y(), 0, 0.01);
        EXPECT_TRUE(draft->x >= -0.01 && draft->x <= kA4Width + 0.01 && draft->y >= -0.01 && draft->y <= kA4Height + 0.01)
            << draft->x << ", " << draft->y;

        // Back into the page and applied: the note lands where the marker shows it.
        testing::dragBy(placement->marker(), QPoint(200, 150));
        const double x = draft->x;
        const double y = draft->y;
        type(placement, QStringLiteral("Revisar"));
        QTest::mouseClick(placement->applyButton(), Qt::LeftButton);
        READER_WAIT_FOR(tab->stagedFile() && !tab->heldNoteDraft() && !tab->flags().editing);
        const QList<PdfAnnotationInfo> notes = testing::run(PdfAnnotationManager().list(*tab->stagedFile()));
        ASSERT_FALSE(notes.isEmpty());
        const PdfAnnotationInfo& added = notes.back();
        EXPECT_EQ(added.subtype, QStringLiteral("Text"));
        EXPECT_EQ(added.contents, QStringLiteral("Revisar"));
        EXPECT_NEAR(added.rect.left, x, 0.01);
        EXPECT_NEAR(added.rect.top, y, 0.01);
    }
}

TEST_F(ReaderNoteTest, ACardLargerThanThePageReachesPastItUncut)
{
    ReaderDocumentPage* tab = openReady(fixture(QStringLiteral("banner"), QStringLiteral("Cinta.pdf")));
    tab->viewer()->setZoom(tab->viewer()->minimumZoom());
    READER_WAIT_FOR(tab->viewer()->pageRectInView(0).height() < 100);
    PdfInlineNotePlacement* placement = startNote(tab);
    ASSERT_NE(placement, nullptr);
    const QRectF page = placement->pageArea();
    QWidget* card = placement->card();
    const QRect onPlacement = card->geometry();
    EXPECT_GT(onPlacement.bottom(), page.bottom()) << "the page is lower than the card";
    EXPECT_TRUE((QRegion(card->rect()) - card->visibleRegion()).isEmpty()) << "and nothing of the card is cut";
    QWidget* marker = placement->marker();
    EXPECT_TRUE((QRegion(marker->rect()) - marker->visibleRegion()).isEmpty());
    // The layer and the placement follow the page when it moves.
    const QPoint before = placement->mapTo(tab->viewer()->viewport(), page.topLeft().toPoint());
    EXPECT_EQ(before, tab->viewer()->pageRectInView(0).topLeft().toPoint());
}

TEST_F(ReaderNoteTest, OnANarrowCardTheButtonsShrinkTogetherUncut)
{
    // A4 at its opening zoom: the card has room for the buttons at their own size.
    ReaderDocumentPage* wide = openReady(fixture(QStringLiteral("notes"), QStringLiteral("Ancha.pdf")));
    PdfInlineNotePlacement* roomy = startNote(wide);
    ASSERT_NE(roomy, nullptr);
    const QSize cancelWide = roomy->cancelButton()->sizeHint();
    const QSize applyWide = roomy->applyButton()->size();
    EXPECT_EQ(roomy->cancelButton()->size(), cancelWide);
    wide->cancelInlineNote();

    ReaderDocumentPage* tab = openReady(fixture(QStringLiteral("strip"), QStringLiteral("Angosta.pdf")));
    tab->viewer()->setZoom(tab->viewer()->minimumZoom());
    READER_WAIT_FOR(tab->viewer()->pageRectInView(0).width() < 150);
    PdfInlineNotePlacement* placement = startNote(tab);
    ASSERT_NE(placement, nullptr);
    QWidget* card = placement->card();
    READER_WAIT_FOR(card->width() < cancelWide.width() + applyWide.width());
    QAbstractButton* cancel = placement->cancelButton();
    QAbstractButton* apply = placement->applyButton();
    const QRect inside = card->contentsRect().marginsRemoved(card->layout()->contentsMargins());
    for (QAbstractButton* button : {cancel, apply}) {
        const QRect onCard(button->mapTo(card, QPoint(0, 0)), button->size());
        EXPECT_TRUE(inside.contains(onCard)) << button->objectName().toStdString();
        EXPECT_TRUE((QRegion(button->rect()) - button->visibleRegion()).isEmpty()) << button->objectName().toStdString();
        EXPECT_LT(button->height(), applyWide.height()) << button->objectName().toStdString();
    }
    // Shrunk by one factor, each label's room included.
    EXPECT_NEAR(double(cancel->width()) / cancelWide.width(), double(apply->width()) / applyWide.width(), 0.1);
}

TEST_F(ReaderNoteTest, BlankCommentOrNothingStagedKeepsThePlacementWithItsMessage)
{
    ReaderDocumentPage* tab = openReady(fixture(QStringLiteral("rotated"), QStringLiteral("Contrato.pdf")));
    PdfInlineNotePlacement* placement = startNote(tab);
    ASSERT_NE(placement, nullptr);
    READER_WAIT_FOR(placement->field()->editor()->hasFocus());
    EXPECT_TRUE(tab->fileBusy()) << "the other tools wait for the placement";
    EXPECT_TRUE(tab->handlePageTap(tapAt(300, 300))) << "taps on the page are consumed";

    QTest::keyClicks(placement->field()->editor(), QStringLiteral("   "));
    QTest::keyClick(placement->field()->editor(), Qt::Key_Return);
    QTest::keyClicks(placement->field()->editor(), QStringLiteral("  "));
    QTest::mouseClick(placement->applyButton(), Qt::LeftButton);
    EXPECT_EQ(placement->errorText(), kEmptyComment);
    EXPECT_TRUE(placement->errorLine()->isVisible());
    EXPECT_FALSE(tab->stagedFile()) << "nothing is written";
    EXPECT_FALSE(tab->flags().editing);

    // Another operation runs: the session stages nothing and the card says so.
    placement->field()->setText(QStringLiteral("Firmar aquí"));
    tab->flags().exporting = true;
    QTest::mouseClick(placement->applyButton(), Qt::LeftButton);
    READER_WAIT_FOR(!placement->applying());
    EXPECT_EQ(placement->errorText(), noteSpanish(QStringLiteral("reader.couldNotSaveEdit")));
    EXPECT_FALSE(tab->stagedFile());
    EXPECT_EQ(tab->heldNoteDraft()->comment, QStringLiteral("Firmar aquí")) << "the comment is kept for another try";
    EXPECT_TRUE(placement->applyButton()->isEnabled());

    tab->flags().exporting = false;
    QTest::mouseClick(placement->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(placement->applying());
    EXPECT_TRUE(placement->applySpinner()->isVisible());
    EXPECT_FALSE(placement->cancelButton()->isEnabled());
    READER_WAIT_FOR(tab->stagedFile() && !tab->heldNoteDraft());
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Contrato-editado.pdf"));
    EXPECT_EQ(message(), noteSpanish(QStringLiteral("reader.editReadyToSave")));
    EXPECT_FALSE(tab->fileBusy());
}

TEST_F(ReaderNoteTest, ANoteAddedBySessionOpensOnATapAndADiscardedOneDoesNot)
{
    ReaderDocumentPage* tab = openReady(fixture(QStringLiteral("notes"), QStringLiteral("Acta.pdf")));
    // The first tap lists the file and keeps the list.
    clickPage(tab, 0, 104, 704);
    EXPECT_EQ(openedNote(), QStringLiteral("Primera"));
    closeNote(tab);

    PdfInlineNotePlacement* placement = startNote(tab);
    ASSERT_NE(placement, nullptr);
    // Into the part of the page the window shows.
    testing::dragBy(placement->marker(), QPoint(-500, -300));
    type(placement, QStringLiteral("  Revisar la clausula 3  "));
    const double x = tab->heldNoteDraft()->x;
    const double y = tab->heldNoteDraft()->y;
    QTest::mouseClick(placement->applyButton(), Qt::LeftButton);
    READER_WAIT_FOR(tab->stagedFile() && !tab->heldNoteDraft() && tab->isDocumentReady());
    QCoreApplication::processEvents();

    // Inside the new note's 20-point square, below and right of its top-left corner.
    clickPage(tab, 0, x + 10, y - 10);
    EXPECT_EQ(openedNote(), QStringLiteral("Revisar la clausula 3"));
    EXPECT_EQ(qobject_cast<AppDialog*>(topDialog()->dialog())->titleLabel()->text(), QStringLiteral("Nota · página 1"));
    closeNote(tab);

    testing::run(tab->discardPendingEdits());
    READER_WAIT_FOR(!tab->stagedFile() && tab->isDocumentReady());
    QCoreApplication::processEvents();
    clickPage(tab, 0, x + 10, y - 10);
    clickPage(tab, 0, 104, 704);
    // The first tap found nothing in the unedited file; the second opens the note it holds.
    EXPECT_EQ(openedNote(), QStringLiteral("Primera"));
    EXPECT_EQ(DialogOverlay::openOver(&window).size(), 1U);
    closeNote(tab);
}

TEST_F(ReaderNoteTest, TheTopmostNoteWithinFourPointsOpens)
{
    ReaderDocumentPage* tab = openReady(fixture(QStringLiteral("notes"), QStringLiteral("Acta.pdf")));
    // Lists the file once; later taps read the held list.
    tab->handlePageTap(tapAt(104, 704));
    EXPECT_EQ(openedNote(), QStringLiteral("Primera"));
    closeNote(tab);

    struct Case {
        const char* name;
        double x;
        double y;
        // None: nothing opens.
        std::optional<QString> opens;
    };
    const std::vector<Case> cases{
        {"in the overlap of two notes", 115, 710, QStringLiteral("Segunda")},
        {"4 points left of a note", 296, 510, noteSpanish(QStringLiteral("reader.noteEmpty"))},
        {"4 points above a note", 310, 524, noteSpanish(QStringLiteral("reader.noteEmpty"))},
        {"4.1 points left of a note", 295.9, 510, std::nullopt},
        {"4.1 points below a note", 310, 495.9, std::nullopt},
        {"a note of blanks", 410, 310, noteSpanish(QStringLiteral("reader.noteEmpty"))},
        {"off the page", -1, 704, std::nullopt},
        {"a long note", 490, 110, QStringLiteral("Renglón 1 de la nota larga")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(tab->handlePageTap(tapAt(c.x, c.y))) << "a note lookup never consumes the tap";
        QCoreApplication::processEvents();
        if (!c.opens) {
            EXPECT_EQ(topDialog(), nullptr);
            continue;
        }
        const QString opened = openedNote();
        if (c.opens->startsWith(QStringLiteral("Renglón"))) {
            // Sixty lines scroll in a box half the window's height.
            EXPECT_TRUE(opened.startsWith(*c.opens) && opened.endsWith(QStringLiteral("Renglón 60 de la nota larga")));
            auto* scroll = topDialog()->dialog()->findChild<QScrollArea*>(QStringLiteral("reader-note-scroll"));
            ASSERT_NE(scroll, nullptr);
            EXPECT_EQ(scroll->height(), window.height() / 2);
            EXPECT_EQ(scroll->width(), 440);
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        } else {
            EXPECT_EQ(opened, *c.opens);
        }
        // While it is open, a second tap opens nothing more.
        tab->handlePageTap(tapAt(104, 704));
        QCoreApplication::processEvents();
        EXPECT_EQ(DialogOverlay::openOver(&window).size(), 1U);
        closeNote(tab);
    }
}

TEST_F(ReaderNoteTest, AListingFailureIsReportedOnceAndLaterTapsStaySilent)
{
    const LibraryDocument acta = fixture(QStringLiteral("notes"), QStringLiteral("Acta.pdf"));
    ReaderDocumentPage* tab = openReady(acta);
    // The viewer keeps its open file; the library's copy is gone when the list is read.
    ASSERT_TRUE(QFile::remove(repository.documentPath(acta)));
    tab->handlePageTap(tapAt(104, 704));
    tab->handlePageTap(tapAt(115, 710));
    READER_WAIT_FOR(!message().isEmpty());
    EXPECT_TRUE(message().startsWith(noteSpanish(QStringLiteral("reader.cannotComplete")).section(QLatin1Char('{'), 0, 0)))
        << message().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(snackBars->waitingCount(), 0) << "two taps, one report";
    snackBars->clearAll();
    tab->handlePageTap(tapAt(104, 704));
    QCoreApplication::processEvents();
    EXPECT_TRUE(message().isEmpty());
    EXPECT_EQ(topDialog(), nullptr);
}

} // namespace
} // namespace app
