/*
 * Builds small one-page PDFs from literal objects and runs qpdf and poppler's command-line tools
 * on whatever PDF a test hands over. The signed page is the plain text page with two more objects,
 * so both share one layout. Text extraction and the qpdf check go through one helper that writes
 * the bytes to a folder and returns standard output; rendering starts its own process because its
 * result is an image file. A test should ask for missing tools first, since a tool that cannot
 * start is recorded as a test failure.
 */
#include "pdf/text_fixtures.h"

#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>

namespace app::testing {

QByteArray textPagePdf(const QByteArray& content, const QByteArray& pageExtra, const QByteArray& catalogExtra, const QList<QByteArray>& extra)
{
    const QByteArray square = "0 0 10 10 re f";
    // The place in this list decides the object number, and references such as 4 0 R for the
    // content rely on it. Inserting an entry before the end would shift the later ones and break
    // the rule that extra objects start at 9.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
        "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageExtra +
            " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /Im1 7 0 R /Fm1 8 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 4 >>\nstream\n"
        "\x10\x80\x80\xf0\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " + QByteArray::number(square.size()) + " >>\nstream\n" + square +
            "\nendstream",
    };
    objects += extra;
    return pdfOfObjects(objects, "%PDF-1.7\n");
}

// The signature exists in structure only: its contents are one zero byte and its byte range is
// empty, which is enough for a document to count as signed without any certificate.
QByteArray signedTextPagePdf(const QByteArray& content)
{
    // Objects 9 (field) and 10 (signature value) follow the eight of every text page.
    return textPagePdf(content, "/Annots [9 0 R]", "/AcroForm << /Fields [9 0 R] /SigFlags 3 >>",
                       {"<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /V 10 0 R >>",
                        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Contents <00> /ByteRange [0 0 0 0] >>"});
}

namespace {

// The standard output of the tool run on the PDF, written to a fresh folder first.
QByteArray runOnPdf(const QString& tool, const QByteArray& pdf, const QStringList& argumentsBefore, const QStringList& argumentsAfter,
                    int* exitCode = nullptr)
{
    const TempFolder folder;
    const QString input = folder.file(QStringLiteral("in.pdf"));
    writeFile(input, pdf);
    QProcess process;
    process.start(tool, argumentsBefore + QStringList{input} + argumentsAfter);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(process.waitForFinished(60000)) << tool.toStdString();
    if (exitCode != nullptr) {
        *exitCode = process.exitCode();
    }
    return process.readAllStandardOutput();
}

} // namespace

QString missingTextOracles()
{
    QStringList missing;
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            missing.append(QString::fromLatin1(tool));
        }
    }
    return missing.join(QStringLiteral(", "));
}

QString pdfPageText(const QByteArray& pdf, int page)
{
    const QString n = QString::number(page);
    // Equal -f and -l limit the run to one page, and "-" as the output name sends the text to
    // standard output.
    const QString text = QString::fromUtf8(runOnPdf(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-f"), n, QStringLiteral("-l"), n},
                                                    {QStringLiteral("-")}));
    return text.simplified();
}

QImage pdfPageRender(const QByteArray& pdf, int page)
{
    const QString n = QString::number(page);
    const TempFolder folder;
    const QString input = folder.file(QStringLiteral("in.pdf"));
    writeFile(input, pdf);
    QProcess process;
    // With -singlefile no page number is added to the name, so the result is exactly out.png. At
    // 36 dpi a point is half a pixel: 612 × 792 becomes 306 × 396.
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), n, QStringLiteral("-l"), n, QStringLiteral("-r"), QStringLiteral("36"),
                                               QStringLiteral("-png"), QStringLiteral("-singlefile"), input, folder.file(QStringLiteral("out"))});
    EXPECT_TRUE(process.waitForFinished(60000));
    return QImage(folder.file(QStringLiteral("out.png")));
}

bool qpdfAccepts(const QByteArray& pdf)
{
    // qpdf also exits with a non-zero code for mere warnings, so those count as a refusal.
    int exitCode = -1;
    const QByteArray report = runOnPdf(QStringLiteral("qpdf"), pdf, {QStringLiteral("--check")}, {}, &exitCode);
    EXPECT_EQ(exitCode, 0) << report.toStdString();
    return exitCode == 0;
}

} // namespace app::testing
