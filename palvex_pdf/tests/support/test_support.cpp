/*
 * Reads and writes whole files for tests and builds small PDF files in memory. The two page
 * builders only compose object bodies that refer to each other by number; pdfOfObjects() then
 * numbers them by list position and works out the byte offsets, so the order of a list and the
 * references inside it must change together.
 */
#include "support/test_support.h"

#include <QDir>
#include <QFile>

namespace app::testing {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed assertion here returns from this helper alone: the test is marked failed, but the
    // caller goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList partialFilesIn(const QString& folder)
{
    // Hidden entries are included, so a leftover whose name starts with a dot is found too.
    return QDir(folder).entryList({QStringLiteral("*.partial-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QByteArray pdfOfObjects(const QList<QByteArray>& objects, const QByteArray& header)
{
    QByteArray pdf = header;
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended; after the 9-byte default header,
        // object 1 starts at 9, written as 0000000009.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one above the number of objects because entry 0 heads the free list. Entries
    // are exactly 20 bytes long, hence the space before each newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray tablePdf(const QList<QList<QByteArray>>& rows)
{
    QByteArray content = "BT /F1 10 Tf";
    double y = 700;
    for (const auto& row : rows) {
        double x = 72;
        for (const QByteArray& cell : row) {
            // Tm sets an absolute position, so cells land at x 72, 162, 252 and rows at y 700,
            // 685. Cell text goes in unescaped: a backslash or an unbalanced parenthesis would
            // break the string.
            content += " 1 0 0 1 " + QByteArray::number(x) + ' ' + QByteArray::number(y) + " Tm (" + cell + ") Tj";
            x += 90;
        }
        y -= 15;
    }
    content += " ET";
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [5 0 R] >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"});
}

QByteArray labelledPdf(const QByteArray& label, int pages, const QByteArray& catalogExtra, const QList<QByteArray>& extra)
{
    // Objects 1 to 3 are fixed and the extras follow from 4. With two extras this is 6: page 1 has
    // content 6 and page object 7, page 2 has 8 and 9, and Kids lists 7 and 9.
    const int firstPage = 4 + static_cast<int>(extra.size());
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        kids += QByteArray::number(firstPage + 2 * i + 1) + " 0 R ";
    }
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                              "<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    objects += extra;
    for (int i = 0; i < pages; ++i) {
        const QByteArray content = "BT /F1 18 Tf 72 700 Td (" + label + " p" + QByteArray::number(i + 1) + ") Tj ET";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(firstPage + 2 * i) + " 0 R >>");
    }
    return pdfOfObjects(objects, "%PDF-1.7\n");
}

} // namespace app::testing
