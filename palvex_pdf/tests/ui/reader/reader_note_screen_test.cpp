// Sticky notes over a real tab: a note being placed with its card right of the marker (the marker
// dragged to the left half) and left of it (where it starts, after applying a blank comment), and
// the dialog a tap on a note opens.
#include "reader_tab_screen.h"
#include "support/pointer_drag.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/pdf/annotation_writer.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/reader/pdf_inline_note_placement.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace app::testing {
namespace {

// Opens generated PDFs in a tab, brings up the note card or the note dialog, and measures the
// widgets by object name once the layout has settled. Two helpers lead to a placement: one goes
// through the overflow menu on an ordinary page, the other calls the tab directly on a page of
// extreme shape at the smallest zoom. Each test then captures the window under its own name before
// checking geometry. The full-size checks in expectPlacementParts hold only where the page has
// room for the whole card, so the low and narrow page tests state their own sizes.
class ReaderNoteScreen : public ReaderTabScreen {
protected:
    // The whole A4 page in view, and a note being placed on it.
    PdfInlineNotePlacement* placeNote()
    {
        ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Contrato de servicios.pdf")));
        tab->viewer()->setZoom(0.8);
        settle();
        // Chosen from the overflow menu: a click opens it, the keys pick "note".
        QTest::mouseClick(find(QStringLiteral("reader-desktop-overflow-button")), Qt::LeftButton);
        settle();
        QMenu* menu = tab->chrome()->toolbar()->overflowMenu();
        EXPECT_TRUE(menu->isVisible());
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QStringLiteral("note")) {
                menu->setActiveAction(action);
            }
        }
        // Return triggers whichever action is active, so this shows that the loop found "note"
        // before the key is sent.
        EXPECT_EQ(menu->activeAction()->objectName(), QStringLiteral("note"));
        QTest::keyClick(menu, Qt::Key_Return);
        waitFor(QStringLiteral("pdf-inline-note-card"));
        auto* placement = tab->findChild<PdfInlineNotePlacement*>();
        EXPECT_NE(placement, nullptr);
        // The card can be on screen before its editor has focus, so this waits separately; the
        // callers type and capture right after.
        EXPECT_TRUE(QTest::qWaitFor([&] { return placement->field()->editor()->hasFocus(); }, 60'000)) << "focus after the first frame";
        return placement;
    }

    // A one-page document of the given page object, shown as small as the viewer goes, with a note
    // being placed on it.
    ReaderDocumentPage* placeNoteAtMinimumZoom(const char* page, const QString& name)
    {
        // Objects are numbered by their place in the list: catalog 1, page tree 2, page 3. The
        // page object passed in must therefore name 2 0 R as its parent.
        const QByteArray pdf = pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", page});
        ReaderDocumentPage* tab = showTab(run(repository().importStream(singleChunk(pdf), name)));
        tab->viewer()->setZoom(tab->viewer()->minimumZoom());
        settle();
        // The action is kept in the fixture instead of being run to its end here; the wait for the
        // card tells when the placement is up.
        actions_.push_back(tab->addNote());
        waitFor(QStringLiteral("pdf-inline-note-card"));
        return tab;
    }

    void expectPlacementParts() const
    {
        EXPECT_EQ(rectOf(QStringLiteral("pdf-inline-note-marker")).size(), QSize(34, 34));
        EXPECT_EQ(rectOf(QStringLiteral("pdf-inline-note-card")).size(), QSize(290, 235));
        const QRect card = rectOf(QStringLiteral("pdf-inline-note-card"));
        EXPECT_TRUE(card.contains(rectOf(QStringLiteral("pdf-inline-note-field"))));
        EXPECT_TRUE(card.contains(rectOf(QStringLiteral("pdf-inline-note-apply"))));
        EXPECT_LT(rectOf(QStringLiteral("pdf-inline-note-cancel")).right(), rectOf(QStringLiteral("pdf-inline-note-apply")).left());
    }
};

TEST_F(ReaderNoteScreen, NotePlacementWithTheCardRightOfTheMarker)
{
    PdfInlineNotePlacement* placement = placeNote();
    ASSERT_NE(placement, nullptr);
    // The note starts too far right for the card to fit beside it. Moving it 300 pixels left frees
    // room for the card's 290 pixels plus its gap, which switches the card to the other side.
    dragBy(placement->marker(), QPoint(-300, -120));
    QTest::keyClicks(placement->field()->editor(), QStringLiteral("Revisar la fecha de entrega antes de firmar."));
    settle();
    capture(QStringLiteral("reader-note-placement-right"));
    expectSound();
    expectPlacementParts();
    const QRect marker = rectOf(QStringLiteral("pdf-inline-note-marker"));
    const QRect card = rectOf(QStringLiteral("pdf-inline-note-card"));
    EXPECT_GT(card.left(), marker.right());
    // The counter includes spaces and the full stop: the sentence typed above is 44 characters
    // long.
    EXPECT_EQ(placement->field()->counter()->text(), QStringLiteral("44/1000"));
}

TEST_F(ReaderNoteScreen, NotePlacementWithTheCardLeftOfTheMarkerAndItsMessage)
{
    PdfInlineNotePlacement* placement = placeNote();
    ASSERT_NE(placement, nullptr);
    // Spaces make the field non-empty, so the message can only come from a check that treats
    // blanks as no comment.
    QTest::keyClicks(placement->field()->editor(), QStringLiteral("   "));
    QTest::mouseClick(placement->applyButton(), Qt::LeftButton);
    settle();
    capture(QStringLiteral("reader-note-placement-left"));
    expectSound();
    expectPlacementParts();
    const QRect marker = rectOf(QStringLiteral("pdf-inline-note-marker"));
    const QRect card = rectOf(QStringLiteral("pdf-inline-note-card"));
    // Equality is allowed because QRect::right() is left + width - 1. A card at left 98 and 290
    // wide has right() 387, the same pixel column where a marker at 387 begins.
    EXPECT_LE(card.right(), marker.left()) << "the marker lies over the card's last pixel";
    EXPECT_TRUE(card.contains(rectOf(QStringLiteral("pdf-inline-note-error"))));
    EXPECT_EQ(placement->errorText(), QStringLiteral("Escribí un comentario antes de aplicar."));
}

TEST_F(ReaderNoteScreen, NotePlacementReachingPastALowPage)
{
    // At 1600 by 90 points the page has ample width but little height, so only the card's height
    // is forced down.
    ReaderDocumentPage* tab = placeNoteAtMinimumZoom("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1600 90] >>", QStringLiteral("Cinta.pdf"));
    capture(QStringLiteral("reader-note-placement-low-page"));
    expectSound();
    // pageRectInView answers in viewport coordinates; the shift brings the page into window
    // coordinates, so it can be compared with the card's rectangle.
    const QRect page = tab->viewer()->pageRectInView(0).toRect().translated(tab->viewer()->viewport()->mapTo(&window(), QPoint()));
    EXPECT_GT(rectOf(QStringLiteral("pdf-inline-note-card")).bottom(), page.bottom()) << "the card reaches below the page";
    // The width stays at the full 290 while the height stops at 120, a floor that holds even when
    // the page is lower.
    EXPECT_EQ(rectOf(QStringLiteral("pdf-inline-note-card")).size(), QSize(290, 120));
}

TEST_F(ReaderNoteScreen, NotePlacementOnANarrowPageWithItsButtonsShrunk)
{
    placeNoteAtMinimumZoom("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 90 1600] >>", QStringLiteral("Tira.pdf"));
    settle();
    capture(QStringLiteral("reader-note-placement-narrow-page"));
    expectSound();
    const QRect card = rectOf(QStringLiteral("pdf-inline-note-card"));
    // The card stops narrowing at 100 pixels, even on a page that is narrower.
    EXPECT_EQ(card.width(), 100);
    const QRect cancel = rectOf(QStringLiteral("pdf-inline-note-cancel"));
    const QRect apply = rectOf(QStringLiteral("pdf-inline-note-apply"));
    EXPECT_TRUE(card.contains(cancel) && card.contains(apply));
    EXPECT_LT(cancel.right(), apply.left());
    EXPECT_LT(apply.height(), 40);
}

TEST_F(ReaderNoteScreen, NoteDialog)
{
    const QString source = writePdf(QStringLiteral("acta-original.pdf"));
    // The annotated copy gets its own path, so the writer reads one file and writes another.
    const QString annotated = source + QStringLiteral(".nota.pdf");
    const QString text = QStringLiteral(
        "Confirmar con el área legal que la cláusula de rescisión incluye el preaviso de treinta días.\n\n"
        "Pedir la versión firmada del anexo B antes del viernes.");
    (void)run(PdfAnnotationWriter().addNote(source, annotated, 0, text, 150, 700));
    ReaderDocumentPage* tab = showTab(run(repository().importStream(readFileChunks(annotated), QStringLiteral("Acta de reunión.pdf"))));
    tab->viewer()->setZoom(0.8);
    settle();
    // A click inside the note's square, as the user taps it.
    PdfPageView* viewer = tab->viewer();
    const QRectF page = viewer->pageRectInView(0);
    // The note's top-left corner is at (150, 700) and its square is 20 points wide. PDF y grows
    // upwards, so it spans 150 to 170 and 680 to 700, with (160, 690) at its centre. pdfToView
    // gives a point relative to the page, hence the added page corner. Index 0 and page 1 both
    // mean the first page.
    const QPointF onNote = page.topLeft() + viewer->page(1)->pdfToView({160, 690}, page.size());
    QTest::mouseClick(viewer->viewport(), Qt::LeftButton, {}, onNote.toPoint());
    waitFor(QStringLiteral("reader-note-dialog"));
    capture(QStringLiteral("reader-note-dialog"));
    expectSound();
    expectCentred(QStringLiteral("reader-note-dialog"));
    EXPECT_EQ(rectOf(QStringLiteral("reader-note-scroll")).width(), 440);
    // An upper bound only: a short note needs less height, while a long one fills the limit and
    // scrolls.
    EXPECT_LE(rectOf(QStringLiteral("reader-note-scroll")).height(), 400) << "at most half the window";
    auto* label = find<QLabel>(QStringLiteral("reader-note-text"));
    ASSERT_NE(label, nullptr);
    // The whole comment must come back from the PDF unchanged, with its accents and the blank line
    // between paragraphs.
    EXPECT_EQ(label->text(), text);
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

} // namespace
} // namespace app::testing
