/*
 * Builds small PDFs in memory from a shape and loads stored fixtures from the source tree. An
 * object's number is its position in the list plus one, so references are written as text while
 * the list grows.
 */
#include "conversion/conversion_fixtures.h"

#include "support/test_support.h"

#include <QFile>

namespace app::testing {

QByteArray textPdf(const TextPdfShape& shape)
{
    // The page tree, object 2, stays empty until the loop has gathered its kids. The font must
    // stay third, because each page's resources name it as 3 0 R.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (int i = 0; i < shape.pages; ++i) {
        const QByteArray content = shape.withoutText
            ? QByteArray("0 0 1 rg 10 10 40 30 re f")
            : "BT /F1 12 Tf 10 " + QByteArray::number(shape.height - 30) + " Td (Page " + QByteArray::number(i + 1) + " lantern) Tj ET";
        // Three objects come first, so page one is object 4 with its content in 5, and page two
        // takes 6 and 7. The page must be appended before its content.
        const int page = static_cast<int>(objects.size()) + 1;
        kids += QByteArray::number(page) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(shape.width) + " "
                       + QByteArray::number(shape.height) + "] /Rotate " + QByteArray::number(shape.rotate)
                       + " /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(page + 1) + " 0 R >>");
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(shape.pages) + " >>";
    return pdfOfObjects(objects);
}

QByteArray fixture(const QString& relativePath) { return readFile(sourceDir() + QStringLiteral("/testdata/") + relativePath); }

} // namespace app::testing
