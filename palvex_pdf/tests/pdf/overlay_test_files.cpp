/*
 * Builds small PDFs in memory and runs external programs on PDF files. pagesPdf numbers the
 * objects and leaves their assembly to pdfOfObjects, and signedPdf is a one-page call of it.
 * renderedPage goes through runTool, where a program that cannot start fails an expectation;
 * missingTool lets a test ask for its tools beforehand.
 */
#include "pdf/overlay_test_files.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace app::testing {

QByteArray pagesPdf(const QList<QByteArray>& pageEntries, const QByteArray& catalogExtra, const QList<QByteArray>& extra)
{
    // Objects 1 to 3 are catalogue, page tree and font; after the extras each page takes two
    // numbers, content first, then dictionary. With one extra, the first page has content 5 and
    // dictionary 6, so /Kids names 6.
    const int firstPage = 4 + static_cast<int>(extra.size());
    QByteArray kids;
    for (int i = 0; i < pageEntries.size(); ++i) {
        kids += QByteArray::number(firstPage + 2 * i + 1) + " 0 R ";
    }
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                              "<< /Type /Pages /Count " + QByteArray::number(pageEntries.size()) + " /Kids [" + kids + "] >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    objects += extra;
    for (int i = 0; i < pageEntries.size(); ++i) {
        const QByteArray content = "BT /F1 10 Tf 20 20 Td (p" + QByteArray::number(i + 1) + ") Tj ET";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        objects.append("<< /Type /Page /Parent 2 0 R " + pageEntries[i] + " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(firstPage + 2 * i) + " 0 R >>");
    }
    return pdfOfObjects(objects, "%PDF-1.7\n");
}

QByteArray signedPdf()
{
    // The field is the first extra object, hence number 4 in /Fields.
    return pagesPdf({"/MediaBox [0 0 612 792]"}, "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
                    {"<< /FT /Sig /T (firma) /V << /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >> >>"});
}

QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    // A crash gives -1, so it cannot pass for a normal exit with code 0.
    if (exitCode != nullptr) {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return process.readAllStandardOutput();
}

QString missingTool(const QStringList& tools)
{
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            return tool + QStringLiteral(" is missing (scripts/install-deps installs it)");
        }
    }
    return {};
}

QImage renderedPage(const QString& path, int page)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    int exitCode = -1;
    // With -singlefile no page number is added to the output name, so the image lies at the prefix
    // plus .png.
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-cropbox"), QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), QStringLiteral("-singlefile"), QStringLiteral("-png"), path, prefix},
            &exitCode);
    EXPECT_EQ(exitCode, 0);
    // The image is read into memory before dir is destroyed and takes the file with it.
    return QImage(prefix + QStringLiteral(".png"));
}

} // namespace app::testing
