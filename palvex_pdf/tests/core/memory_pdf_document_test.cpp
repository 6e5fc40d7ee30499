// Pages rendered in bands: every band sits exactly where a rendering of the whole page puts it,
// so rules far down a tall page are neither moved nor doubled at the seams between bands, and a
// region cut out of the page shows what the page shows there.

#include "palvex_pdf/core/memory_pdf_document.h"
#include "support/test_support.h"

#include <QImage>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

// A 600 by 800 page with a black rule 1 point high every 40 points: at 5 pixels a point, about
// 1.2 million pixels a band of a 3000 by 4000 rendering is 333 rows, so the page needs 12 bands.
QByteArray ruledPdf()
{
    QByteArray content;
    for (int y = 20; y < 800; y += 40) {
        content += "0 " + QByteArray::number(y) + " 600 1 re f\n";
    }
    return testing::pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    });
}

// The rows of column x that are mostly black.
std::vector<int> blackRows(const QImage& image, int x)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (qGray(image.pixel(x, y)) < 128) {
            rows.push_back(y);
        }
    }
    return rows;
}

TEST(MemoryPdfDocument, BandsAndRegionsLandWhereThePageIs)
{
    const QByteArray bytes = ruledPdf();
    const MemoryPdfDocument document(bytes);
    ASSERT_TRUE(document.ready());
    const QImage page = renderOnWhite(document.document(), 0, QSize(3000, 4000));
    ASSERT_EQ(page.size(), QSize(3000, 4000));
    std::vector<int> expected;
    for (int y = 20; y < 800; y += 40) {
        // The rule from y to y + 1 points, counted from the top at 5 pixels a point.
        for (int row = (800 - y - 1) * 5; row < (800 - y) * 5; ++row) {
            expected.insert(expected.begin(), row);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blackRows(page, 1500), expected);

    // A region 200 pixels square from (1000, 3000): the rules there, counted from its top.
    const QImage region = renderOnWhite(document.document(), 0, QSize(3000, 4000), QRect(1000, 3000, 200, 200));
    ASSERT_EQ(region.size(), QSize(200, 200));
    std::vector<int> inRegion;
    for (const int row : expected) {
        if (row >= 3000 && row < 3200) {
            inRegion.push_back(row - 3000);
        }
    }
    EXPECT_EQ(blackRows(region, 100), inRegion);
}

} // namespace
} // namespace app
