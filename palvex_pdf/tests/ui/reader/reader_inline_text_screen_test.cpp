// The text tool's editor on a real page at zoom 1: open over a word with its strip on the right,
// at a word near the right edge (strip on the left), at a long line near the top (strip below),
// and a box of new text three lines high.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/reader/pdf_inline_text_editor.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

namespace app::testing {
namespace {

// One 612 x 792 page of 14-point Helvetica: a word at the left, a word near the right edge and a
// long line near the top.
QByteArray inlineLayoutPagePdf()
{
    const QByteArray content = "BT /F1 14 Tf 72 600 Td (Izquierda) Tj ET "
                               "BT /F1 14 Tf 500 400 Td (Derecha) Tj ET "
                               "BT /F1 14 Tf 150 770 Td (Arriba un renglon largo que ocupa el centro) Tj ET";
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
                         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"},
                        "%PDF-1.7\n");
}

class ReaderInlineTextScreen : public ScreenTest {
protected:
    ~ReaderInlineTextScreen() override
    {
        if (!pushes_.empty()) {
            navigator().popUntilFirst();
            QCoreApplication::processEvents();
        }
    }

    ReaderDocumentPage* showTab(const QByteArray& pdf)
    {
        const LibraryDocument document = run(repository().importStream(singleChunk(pdf), QStringLiteral("Renglones.pdf")));
        show(new QWidget(), QSize(1280, 800));
        auto* reader = new ReaderPage(context(), {.document = document, .documents = {document}});
        pushes_.push_back(navigator().pushRoute(reader));
        settle();
        ReaderDocumentPage* tab = reader->pageFor(document.id());
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->isDocumentReady(); }, 60'000));
        tab->viewer()->setZoom(1.0);
        settle();
        return tab;
    }

    // Taps the page and waits for the editor and its focus.
    PdfInlineTextEditor* tapAndWait(ReaderDocumentPage* tab, double x, double y)
    {
        EXPECT_TRUE(tab->handlePageTap({.pageIndex = 0, .x = x, .y = y, .pageWidth = 612, .pageHeight = 792, .onText = true}));
        PdfInlineTextEditor* editor = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                editor = find<PdfInlineTextEditor>(QStringLiteral("pdf-inline-text-editor"));
                return editor != nullptr && editor->draft() == tab->heldTextDraft() && editor->field()->hasFocus();
            }, 60'000));
        settle();
        return editor;
    }

    // Where the strip stands against the field.
    static void expectStrip(PdfInlineTextEditor* editor, const char* where)
    {
        ASSERT_NE(editor, nullptr);
        const QRect field = editor->field()->geometry();
        const QRect strip = editor->toolStrip()->geometry();
        if (QLatin1String(where) == QLatin1String("right")) {
            EXPECT_GT(strip.left(), field.right());
        } else if (QLatin1String(where) == QLatin1String("left")) {
            EXPECT_LT(strip.right(), field.left());
        } else if (QLatin1String(where) == QLatin1String("above")) {
            EXPECT_LT(strip.bottom(), field.top());
        } else {
            EXPECT_GT(strip.top(), field.bottom());
        }
    }

    std::vector<QCoro::Task<std::any>> pushes_;
};

TEST_F(ReaderInlineTextScreen, EditorOverAWordWithItsStripOnEachSide)
{
    ReaderDocumentPage* tab = showTab(inlineLayoutPagePdf());
    run(tab->editText());

    struct Case {
        const char* name;
        double x;
        double y;
        const char* strip;
    };
    for (const Case& c : {Case{"reader-inline-text-strip-right", 90, 604, "right"}, Case{"reader-inline-text-strip-left", 520, 404, "left"},
                          Case{"reader-inline-text-strip-below", 300, 774, "below"}}) {
        SCOPED_TRACE(c.name);
        PdfInlineTextEditor* editor = tapAndWait(tab, c.x, c.y);
        ASSERT_NE(editor, nullptr);
        capture(QLatin1String(c.name));
        expectStrip(editor, c.strip);
        EXPECT_FALSE(rectOf(QStringLiteral("pdf-inline-toolbar")).isEmpty());
        EXPECT_FALSE(rectOf(QStringLiteral("pdf-inline-cancel")).isEmpty());
    }
    tab->cancelInlineText();
}

TEST_F(ReaderInlineTextScreen, NewTextBoxOfThreeLines)
{
    ReaderDocumentPage* tab = showTab(inlineLayoutPagePdf());
    run(tab->addText());
    PdfInlineTextEditor* editor = tapAndWait(tab, 200, 500);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->field(), QStringLiteral("Primera linea"));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    QTest::keyClicks(editor->field(), QStringLiteral("Segunda linea"));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    QTest::keyClicks(editor->field(), QStringLiteral("Tercera linea"));
    settle();
    capture(QStringLiteral("reader-inline-text-new-box"));
    // The box is about half the page wide, leaving no 260 units beside it.
    expectStrip(editor, "above");
    // The field is the box the text will be written in.
    EXPECT_EQ(editor->field()->geometry(), editor->textRect().toRect());
    // Before any font is picked the font box names the one new text is written in, not blank.
    const auto* fontBox = editor->findChild<QComboBox*>(QStringLiteral("pdf-inline-font"));
    ASSERT_NE(fontBox, nullptr);
    EXPECT_EQ(fontBox->currentIndex(), -1) << "nothing picked yet";
    const QRect textPart(fontBox->mapToGlobal(QPoint(4, 4)), fontBox->size() - QSize(26, 8));
    const QImage shown = fontBox->screen()->grabWindow(0, textPart.x(), textPart.y(), textPart.width(), textPart.height()).toImage();
    int ink = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            ink += qGray(shown.pixel(x, y)) < 160 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 20) << "the font box stands empty";
    tab->cancelInlineText();
}

} // namespace
} // namespace app::testing
