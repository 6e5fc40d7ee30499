// The text page on real producers against poppler: the same characters as `pdftotext -raw`, cut
// into the same words by the spaces the gap rule generates (a calibration: the agreed rate must
// hold), and word boxes within a point of `pdftotext -bbox` on these unrotated pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_text_page.h"
#include "text_oracle_support.h"

namespace pdf {
namespace {

std::string pdftotextPage(const std::string& file, int page, const char* mode)
{
    const std::string number = std::to_string(page + 1);
    return testing::runPeerTool({ "pdftotext", mode, "-enc", "UTF-8", "-f", number, "-l", number, file, "-" }).value_or("");
}

TEST(TextPageRealFilesTest, TextAndWordsAgreeWithPdftotext)
{
    if (!testing::haveTool("pdftotext")) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    const testing::ScratchFolder folder;
    std::size_t agreed = 0;
    std::size_t total = 0;
    for (const testing::TextProducer& producer : testing::textProducers()) {
        const std::string file = folder.write("producer.pdf", producer.bytes);
        const auto document = PdfDocument::open(producer.bytes);
        const int pages = static_cast<int>(std::min<std::int64_t>(producer.pages, document->pageCount()));
        std::size_t producerAgreed = 0;
        std::size_t producerTotal = 0;
        for (int page = 0; page < pages; ++page) {
            const std::string ours = PdfTextPage::of(*document, page).text();
            const std::string theirs = pdftotextPage(file, page, "-raw");
            EXPECT_FALSE(testing::withoutWhiteSpace(ours).empty()) << producer.label << " page " << page;
            EXPECT_EQ(testing::withoutWhiteSpace(ours), testing::withoutWhiteSpace(theirs)) << producer.label << " page " << page;
            const auto ourWords = testing::wordsOf(ours);
            const auto theirWords = testing::wordsOf(theirs);
            producerAgreed += 2 * testing::commonWords(ourWords, theirWords);
            producerTotal += ourWords.size() + theirWords.size();
        }
        const double rate = producerTotal ? static_cast<double>(producerAgreed) / static_cast<double>(producerTotal) : 1;
        std::printf("%-12s word agreement %.4f\n", producer.label.c_str(), rate);
        EXPECT_GE(rate, 0.95) << producer.label;
        agreed += producerAgreed;
        total += producerTotal;
    }
    const double overall = total ? static_cast<double>(agreed) / static_cast<double>(total) : 1;
    std::printf("overall      word agreement %.4f\n", overall);
    EXPECT_GE(overall, 0.98);
}

TEST(TextPageRealFilesTest, WordBoxesMeetPdftotextBoxes)
{
    if (!testing::haveTool("pdftotext")) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    const testing::ScratchFolder folder;
    for (const testing::TextProducer& producer : testing::textProducers()) {
        const std::string file = folder.write("producer.pdf", producer.bytes);
        const auto document = PdfDocument::open(producer.bytes);
        const int pages = static_cast<int>(std::min<std::int64_t>(producer.pages, document->pageCount()));
        std::size_t theirTotal = 0;
        std::size_t matched = 0;
        std::size_t near = 0;
        for (int page = 0; page < pages; ++page) {
            const PdfRect crop = document->page(page)->cropBox();
            ASSERT_EQ(document->page(page)->rotation(), 0);
            const PdfTextPage text = PdfTextPage::of(*document, page);
            const auto theirs = testing::wordBoxes(pdftotextPage(file, page, "-bbox"));
            std::vector<PdfTextFragment> words;
            for (const PdfTextFragment& fragment : text.fragments()) {
                if (!fragment.whiteSpace) {
                    words.push_back(fragment);
                }
            }
            // Walk both in order; poppler may split or join a word where we do not, so a word of
            // theirs is looked for a few words ahead of the last match.
            std::size_t next = 0;
            for (const testing::WordBox& word : theirs) {
                for (std::size_t j = next; j < std::min(words.size(), next + 4); ++j) {
                    if (testing::withoutWhiteSpace(text.text(words[j].start, words[j].length)) != testing::withoutWhiteSpace(word.word)) {
                        continue;
                    }
                    ++matched;
                    const PdfRect& box = words[j].bounds;
                    const bool horizontal = std::abs(box.left - crop.left - word.xMin) <= 1 && std::abs(box.right - crop.left - word.xMax) <= 1;
                    // Vertically both are the font's cell: poppler's from its own metrics, ours from
                    // the descriptor; they agree within a fifth of the cell.
                    const double cell = word.yMax - word.yMin;
                    const bool vertical = std::abs(crop.top - box.top - word.yMin) <= 0.2 * cell + 1
                        && std::abs(crop.top - box.bottom - word.yMax) <= 0.2 * cell + 1;
                    near += horizontal && vertical ? 1 : 0;
                    next = j + 1;
                    break;
                }
            }
            theirTotal += theirs.size();
        }
        EXPECT_GE(matched, theirTotal * 9 / 10) << producer.label;
        std::printf("%-12s words matched %zu of %zu, boxes near poppler's %zu\n", producer.label.c_str(), matched, theirTotal, near);
        EXPECT_GE(near, matched * 95 / 100) << producer.label;
    }
}

} // namespace
} // namespace pdf
