#pragma once

// Pages for the text tool: a LibreOffice text page, a scanned (image-only) page, a blank page and
// a page turned by /Rotate 90 with one line of Helvetica; word boxes read by pdftotext.
#include "reader_fixture.h"

#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/reader/pdf_inline_text_editor.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>

namespace app::testing {

// A word's box in points from the page's lower-left corner (unrotated frame).
struct InlineWordBox {
    QString text;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    [[nodiscard]] double centerX() const { return (left + right) / 2; }
    [[nodiscard]] double centerY() const { return (bottom + top) / 2; }
};

// The words of a page as pdftotext places them; empty when pdftotext is missing.
inline std::vector<InlineWordBox> inlineWordsOf(const QString& path, int pageIndex)
{
    QProcess tool;
    const QString page = QString::number(pageIndex + 1);
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), page, QStringLiteral("-l"), page, QStringLiteral("-bbox"), path,
                                             QStringLiteral("-")});
    if (!tool.waitForFinished(30000)) {
        return {};
    }
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\"")).match(html);
    const double height = size.captured(2).toDouble();
    std::vector<InlineWordBox> words;
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.push_back({m.captured(5), m.captured(1).toDouble(), height - m.captured(4).toDouble(), m.captured(3).toDouble(),
                         height - m.captured(2).toDouble()});
    }
    return words;
}

// Text with pdftotext, or a null string when it cannot run.
inline QString inlinePdfText(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    return tool.waitForFinished(30000) && tool.exitCode() == 0 ? QString::fromUtf8(tool.readAllStandardOutput()) : QString();
}

// Page 1 a scan (one image, no text), page 2 blank, page 3 turned by /Rotate 90 with one line of
// 24-point Helvetica; all 612 x 792.
inline QByteArray inlineTextMixedPagesPdf()
{
    const QByteArray pixels(64, '\x80');
    const QByteArray scan = "q 500 0 0 700 56 46 cm /Im1 Do Q";
    const QByteArray turned = "BT /F1 24 Tf 72 700 Td (Turned page words) Tj ET";
    const auto stream = [](const QByteArray& dictionary, const QByteArray& data) {
        return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 3 /Kids [5 0 R 7 0 R 9 0 R] >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                         stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels),
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 6 0 R >>",
                         stream("", scan), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>", stream("", ""),
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources << /Font << /F1 3 0 R >> >> "
                         "/Contents 10 0 R >>",
                         stream("", turned)},
                        "%PDF-1.7\n");
}

class InlineTextFixture : public ReaderFixture {
protected:
    LibraryDocument importPdf(const QString& name, const QByteArray& bytes)
    {
        return run(repository.importStream(singleChunk(bytes), name, {}));
    }

    // Opens the document in a window and waits for its viewer.
    ReaderDocumentPage* openReady(const LibraryDocument& document)
    {
        ReaderPage* page = open({.document = document});
        ReaderDocumentPage* tab = page->pageFor(document.id());
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->isDocumentReady(); }, 60'000));
        return tab;
    }

    // The editor showing the tab's draft, once it is on screen.
    static PdfInlineTextEditor* editorOf(ReaderDocumentPage* tab)
    {
        PdfInlineTextEditor* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                const auto draft = tab->heldTextDraft();
                for (auto* editor : tab->findChildren<PdfInlineTextEditor*>()) {
                    if (draft && editor->draft() == draft && editor->isVisible()) {
                        found = editor;
                    }
                }
                return found != nullptr;
            },
            5000);
        return found;
    }

    // The view position of a point of a page, in window coordinates, with the page on screen.
    QPoint windowPointOf(ReaderDocumentPage* tab, int pageIndex, double x, double y)
    {
        PdfPageView* viewer = tab->viewer();
        const QRectF rect = viewer->pageRectInView(pageIndex);
        const std::optional<PdfViewerPage> page = viewer->page(pageIndex + 1);
        EXPECT_TRUE(page.has_value());
        const QPointF view = rect.topLeft() + page->pdfToView({x, y}, rect.size());
        return viewer->viewport()->mapTo(&window, view.toPoint());
    }

    // A real click at a point of a page (points from its lower-left corner, unrotated).
    void clickPage(ReaderDocumentPage* tab, int pageIndex, double x, double y)
    {
        const QPoint at = windowPointOf(tab, pageIndex, x, y);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
        // Two clicks in a row are taps, not a double click.
        QTest::qWait(QApplication::doubleClickInterval() + 20);
    }
};

} // namespace app::testing
