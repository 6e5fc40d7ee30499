// Calibrates the engine's text page against QtPdf, which renders the pages the text is laid over:
// per page, the text with generated spaces and line breaks cut into the same words as
// QPdfDocument::getAllText at an agreed rate, and each word's box near QtPdf's selection rectangle
// for it (the same edges give or take the glyphs' side bearings, overlapping vertically) on
// unrotated pages.
#include <QPdfDocument>
#include <QPdfSelection>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_text_page.h"
#include "text_oracle_support.h"

namespace pdf {
namespace {

// Agreed rates; when the calibration was set up, 0.998 of the words and every box agreed.
constexpr double kWordAgreement = 0.97;
constexpr double kBoxAgreement = 0.95;
// QtPdf loads the page again for every selection it is asked for (about 40 ms each under the
// sanitizers): the boxes of every tenth word are compared, still more than a thousand, spread
// over every page and producer.
constexpr std::size_t kBoxStride = 10;

TEST(TextPageQtPdfTest, WordsAndBoxesAgreeWithQtPdf)
{
    const testing::ScratchFolder folder;
    std::size_t agreedWords = 0;
    std::size_t allWords = 0;
    std::size_t nearBoxes = 0;
    std::size_t comparedBoxes = 0;
    for (const testing::TextProducer& producer : testing::textProducers()) {
        SCOPED_TRACE(producer.label);
        const std::string file = folder.write("producer.pdf", producer.bytes);
        QPdfDocument qt;
        ASSERT_EQ(qt.load(QString::fromStdString(file)), QPdfDocument::Error::None);
        const auto document = PdfDocument::open(producer.bytes);
        const int pages = static_cast<int>(std::min<std::int64_t>(producer.pages, document->pageCount()));
        std::size_t producerAgreed = 0;
        std::size_t producerWords = 0;
        for (int page = 0; page < pages; ++page) {
            const PdfTextPage ours = PdfTextPage::of(*document, page);
            const QString theirs = qt.getAllText(page).text();
            const auto ourWords = testing::wordsOf(ours.text());
            const auto theirWords = testing::wordsOf(theirs.toStdString());
            producerAgreed += 2 * testing::commonWords(ourWords, theirWords);
            producerWords += ourWords.size() + theirWords.size();

            // Each of our words is looked up in QtPdf's text after the previous one; its selection
            // rectangle (points, top-left origin) is set against our box.
            const PdfRect crop = document->page(page)->cropBox();
            std::size_t from = 0;
            std::size_t found = 0;
            for (const PdfTextFragment& fragment : ours.fragments()) {
                if (fragment.whiteSpace) {
                    continue;
                }
                const QString word = QString::fromStdString(ours.text(fragment.start, fragment.length));
                const auto at = theirs.indexOf(word, static_cast<qsizetype>(from));
                if (at < 0 || at > static_cast<qsizetype>(from) + 200) {
                    continue;
                }
                from = static_cast<std::size_t>(at + word.size());
                if (found++ % kBoxStride != 0) {
                    continue;
                }
                const QRectF box = qt.getSelectionAtIndex(page, static_cast<int>(at), static_cast<int>(word.size())).boundingRectangle();
                if (box.isEmpty()) {
                    continue;
                }
                ++comparedBoxes;
                const double left = fragment.bounds.left - crop.left;
                const double right = fragment.bounds.right - crop.left;
                const double top = crop.top - fragment.bounds.top;
                const double bottom = crop.top - fragment.bounds.bottom;
                // QtPdf's rectangles bound the glyphs' ink, ours their cells (advance by ascent to
                // descent): the edges part by the side bearings, a fraction of the size.
                const double tolerance = std::max(1.5, 0.25 * (bottom - top));
                const bool horizontal = std::abs(left - box.left()) <= tolerance && std::abs(right - box.right()) <= tolerance;
                const bool vertical = top < box.bottom() && bottom > box.top();
                nearBoxes += horizontal && vertical ? 1 : 0;
            }
        }
        std::printf("%-12s words agreeing with QtPdf: %.4f\n", producer.label.c_str(),
            producerWords ? static_cast<double>(producerAgreed) / static_cast<double>(producerWords) : 1.0);
        agreedWords += producerAgreed;
        allWords += producerWords;
    }
    const double words = allWords ? static_cast<double>(agreedWords) / static_cast<double>(allWords) : 0;
    const double boxes = comparedBoxes ? static_cast<double>(nearBoxes) / static_cast<double>(comparedBoxes) : 0;
    std::printf("overall words %.4f; boxes near QtPdf's %zu of %zu (%.4f)\n", words, nearBoxes, comparedBoxes, boxes);
    EXPECT_GE(words, kWordAgreement);
    EXPECT_GE(boxes, kBoxAgreement);
    EXPECT_GT(comparedBoxes, 1000u);
}

} // namespace
} // namespace pdf
