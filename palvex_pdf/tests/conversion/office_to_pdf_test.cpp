// Office documents to PDF on the application side: the checks before the host is called, what the
// host is asked, and what is made of its answer, against a double of the host's conversion channel.

#include "conversion/conversion_fixtures.h"
#include "conversion/conversion_host_double.h"
#include "palvex_pdf/conversion/office_to_pdf.h"
#include "palvex_pdf/core/errors.h"
#include "support/test_support.h"

#include <channels/method_channel.h>

#include <QDir>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::ConversionHostDouble;
using testing::TempFolder;

class OfficeToPdfConverterTest : public ::testing::Test {
protected:
    OfficeToPdfConverterTest()
    {
        // By default the host writes a real PDF where it was asked to.
        for (const char* method : {"officeToPdf", "officeToPdfPreview"}) {
            host_.handlers[QString::fromLatin1(method)] = [](const QString&, const QString& output, const channels::MethodResultPtr& result) {
                // The file is written before success is reported, because the converter fails when
                // the answer comes and the output is missing or empty.
                testing::writeFile(output, testing::textPdf());
                result->success();
            };
        }
    }

    // The default bytes only begin like a ZIP file. That is enough here, since the scripted
    // handlers ignore the source.
    QString file(const QString& name, const QByteArray& bytes = "PK\3\4 office")
    {
        const QString path = folder_.file(name);
        testing::writeFile(path, bytes);
        return path;
    }

    // The published path, or the refusal's message.
    QString outcome(const QString& source, const QString& output, bool preview = false)
    {
        // Only AppException is turned into text. A test of an error sent by the host catches
        // channels::PlatformException itself, so that it can look at the code as well as the
        // message.
        const OfficeToPdfConverter converter(host_.application());
        try {
            return testing::run(preview ? converter.renderPreview(source, output) : converter.convert(source, output));
        } catch (const AppException& e) {
            return e.message();
        }
    }

    TempFolder folder_;
    // Converters hold on to the messenger inside this double, so it has to outlive them; those
    // made in the tests are locals and end first.
    ConversionHostDouble host_;
};

TEST_F(OfficeToPdfConverterTest, PathsAreCheckedInOrderBeforeTheHostIsAsked)
{
    const QString docx = file(QStringLiteral("informe.DOCX"));
    const QString xlsx = file(QStringLiteral("tabla.xlsx"));
    const QString backup = file(QStringLiteral("informe.docx.bak"));
    const QString taken = file(QStringLiteral("taken.pdf"));
    const QString out = folder_.file(QStringLiteral("salida.pdf"));
    // Some rows break two rules at once to fix the order. The .bak source comes with a .txt
    // output, and the source's message wins; "sin-extension" does not exist either, yet its
    // extension is what gets reported. Only the last suffix counts, so "informe.docx.bak" and
    // "salida.pdf.txt" are refused. The upper-case DOCX passes, as its rows reach the output
    // checks.
    const struct {
        QString source;
        QString output;
        bool preview;
        QString message;
    } cases[] = {
        {xlsx, out, true, QStringLiteral("Debe ser DOCX")},
        {backup, QStringLiteral("salida.txt"), false, QStringLiteral("Debe ser DOCX, XLSX o PPTX")},
        {QStringLiteral("sin-extension"), out, false, QStringLiteral("Debe ser DOCX, XLSX o PPTX")},
        {docx, folder_.file(QStringLiteral("salida.pdf.txt")), false, QStringLiteral("Debe terminar en .pdf")},
        {folder_.file(QStringLiteral("missing.pptx")), out, false, QStringLiteral("No se encuentra el documento de origen")},
        {docx, taken, true, QStringLiteral("El PDF de destino ya existe")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.source, c.output, c.preview), c.message) << c.source.toStdString();
    }
    // Checked after the loop, so a single call from one of the rows would fail the test and be
    // listed.
    EXPECT_TRUE(host_.calls.isEmpty()) << host_.calls.join(QLatin1Char('\n')).toStdString();
}

TEST_F(OfficeToPdfConverterTest, TheHostWritesTheOutputOfEachMethod)
{
    const QString docx = file(QStringLiteral("informe.DOCX"));
    const QString pptx = file(QStringLiteral("slides.pptx"));
    // The upper-case suffix is accepted as a PDF name, and the path comes back spelled as it was
    // given.
    const QString preview = folder_.file(QStringLiteral("vista.PDF"));
    const QString converted = folder_.file(QStringLiteral("slides.pdf"));
    EXPECT_EQ(outcome(docx, preview, true), preview);
    EXPECT_EQ(outcome(pptx, converted), converted);
    // Comparing the whole list also proves that each conversion makes exactly one call. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(host_.calls, (QStringList{QStringLiteral("officeToPdfPreview ") + docx + QLatin1Char(' ') + preview,
                                        QStringLiteral("officeToPdf ") + pptx + QLatin1Char(' ') + converted}));
}

TEST_F(OfficeToPdfConverterTest, AnEmptyOrMissingResultAndHostErrorsFail)
{
    const QString xlsx = file(QStringLiteral("tabla.xlsx"));
    const QString empty = folder_.file(QStringLiteral("empty.pdf"));
    // Replaces the fixture's default for this method, so the host reports success but leaves a
    // file of zero bytes.
    host_.handlers[QStringLiteral("officeToPdf")] = [](const QString&, const QString& output, const channels::MethodResultPtr& result) {
        testing::writeFile(output, {});
        result->success();
    };
    EXPECT_EQ(outcome(xlsx, empty), QStringLiteral("No se pudo generar el PDF"));
    // What the host left stays: this side writes nothing of its own.
    EXPECT_TRUE(QFileInfo::exists(empty));

    // Here success comes with no file at all, and the message is the same as for the empty one.
    host_.handlers[QStringLiteral("officeToPdf")] = [](const QString&, const QString&, const channels::MethodResultPtr& result) {
        result->success();
    };
    EXPECT_EQ(outcome(xlsx, folder_.file(QStringLiteral("none.pdf"))), QStringLiteral("No se pudo generar el PDF"));

    host_.handlers[QStringLiteral("officeToPdf")] = [](const QString&, const QString&, const channels::MethodResultPtr& result) {
        result->error(QStringLiteral("conversion_failed"), QStringLiteral("No se pudo convertir el documento."));
    };
    const OfficeToPdfConverter converter(host_.application());
    try {
        (void)testing::run(converter.convert(xlsx, folder_.file(QStringLiteral("failed.pdf"))));
        // Without this line the test would pass when nothing is thrown, because the checks on the
        // error are in the catch block.
        ADD_FAILURE() << "a host error was taken for success";
    } catch (const channels::PlatformException& e) {
        // The host's code and message must arrive unchanged, not replaced by the general message
        // used for a missing result.
        EXPECT_EQ(e.code(), QStringLiteral("conversion_failed"));
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo convertir el documento."));
    }
}

} // namespace
} // namespace app
