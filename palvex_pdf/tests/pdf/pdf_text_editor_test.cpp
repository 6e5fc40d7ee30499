// Guards the text editor: a word replaced through the service is what poppler reads afterwards,
// the request is refused on the caller's thread with the user's texts before any file is touched,
// a page that changed since the tap is refused and writes nothing, a signed document is refused
// after the page index, and the output is created exclusively: an entry already there, or one
// that appears while the worker edits, is never replaced, and no partial file outlives a failure.
#include "support/test_support.h"

#include "pdf/text_fixtures.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_text_editor.h"
#include "palvex_pdf/pdf/pdf_text_hit_test.h"

#include <pdf_cos/cos_exceptions.h>

#include <QFile>

#include <limits>

namespace app {
namespace {

using testing::failureOfTask;
using testing::readFile;
using testing::run;

// Two words; "mundo" is the second element.
const QByteArray twoWords = "BT /F1 24 Tf 72 700 Td (Hola) Tj ET BT /F1 24 Tf 150 700 Td (mundo) Tj ET";

class PdfTextEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = testing::missingTextOracles(); !missing.isEmpty()) {
            GTEST_SKIP() << missing.toStdString() << " missing (scripts/install-deps installs them)";
        }
        testing::writeFile(source_, input_);
    }
    [[nodiscard]] QString out(const QString& name = QStringLiteral("out.pdf")) const { return dir_.file(name); }

    testing::TempFolder dir_;
    const QString source_ = dir_.file(QStringLiteral("source.pdf"));
    const QByteArray input_ = testing::textPagePdf(twoWords, "/CropBox [20 30 600 780]");
};

TEST_F(PdfTextEditorTest, TheWordTheHitFoundIsReplacedInTheNewFile)
{
    const PdfTextHitLookup lookup = run(PdfTextHitTest().lookup(source_, 0, 160 - 20, 705 - 30, true));
    ASSERT_TRUE(lookup.hit.has_value());
    ASSERT_EQ(lookup.hit->text, QStringLiteral("mundo"));

    EXPECT_EQ(run(PdfTextEditor().replaceTextElement(source_, out(), 0, lookup.hit->elementIndex, lookup.hit->text, QStringLiteral("amigo"))),
              out());
    const QByteArray output = readFile(out());
    EXPECT_EQ(testing::pdfPageText(output), QStringLiteral("Hola amigo"));
    EXPECT_TRUE(output.startsWith(input_));
    EXPECT_TRUE(testing::qpdfAccepts(output));
    EXPECT_EQ(readFile(source_), input_);

    // The same word in another size and family is a change too.
    (void)run(PdfTextEditor().replaceTextElement(source_, out(QStringLiteral("styled.pdf")), 0, lookup.hit->elementIndex, QStringLiteral("mundo"),
                                                 QStringLiteral("mundo"), PdfOverlayFont::times, 12.0, true));
    EXPECT_EQ(testing::pdfPageText(readFile(out(QStringLiteral("styled.pdf")))), QStringLiteral("Hola mundo"));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

TEST_F(PdfTextEditorTest, RequestsAreTestedOnTheCallersThreadBeforeAnyFile)
{
    // The source does not exist: a request that passes its tests fails on reading it.
    const QString missing = dir_.file(QStringLiteral("missing.pdf"));
    const QString different = QStringLiteral("Escribí un texto nuevo diferente.");
    const QString oneLine = QStringLiteral("Editá una sola línea de texto a la vez.");
    const QString size = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* label;
        QString current;
        QString replacement;
        std::optional<double> fontSize;
        std::optional<QString> message; // none: the tests pass
    } cases[] = {
        {"blank new text", QStringLiteral("mundo"), QStringLiteral("  "), std::nullopt, different},
        {"blank current text", QStringLiteral(" \t"), QStringLiteral("amigo"), std::nullopt, different},
        {"the same text, no style", QStringLiteral("mundo"), QStringLiteral("mundo"), std::nullopt, different},
        {"the same text in size 12", QStringLiteral("mundo"), QStringLiteral("mundo"), 12.0, std::nullopt},
        {"a line feed in the new text", QStringLiteral("mundo"), QStringLiteral("mun\ndo"), std::nullopt, oneLine},
        {"a line feed in the current text", QStringLiteral("mun\ndo"), QStringLiteral("amigo"), std::nullopt, oneLine},
        {"a carriage return alone", QStringLiteral("mundo"), QStringLiteral("mun\rdo"), std::nullopt, std::nullopt},
        {"blank before a line feed", QStringLiteral("mundo"), QStringLiteral("\n"), std::nullopt, different},
        {"size 5.9", QStringLiteral("mundo"), QStringLiteral("amigo"), 5.9, size},
        {"size 72.5", QStringLiteral("mundo"), QStringLiteral("amigo"), 72.5, size},
        {"size NaN", QStringLiteral("mundo"), QStringLiteral("amigo"), nan, size},
        {"size 6", QStringLiteral("mundo"), QStringLiteral("amigo"), 6.0, std::nullopt},
        {"size 72", QStringLiteral("mundo"), QStringLiteral("amigo"), 72.0, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        QCoro::Task<QString> task = PdfTextEditor().replaceTextElement(missing, out(), 0, 1, row.current, row.replacement, std::nullopt, row.fontSize);
        if (row.message) {
            // Refused before the call returns: nothing ran in a worker.
            EXPECT_TRUE(task.isReady());
            const auto error = failureOfTask<ArgumentError>(std::move(task));
            EXPECT_EQ(error.message(), *row.message);
            EXPECT_TRUE(error.name().isEmpty());
        } else {
            EXPECT_EQ(failureOfTask<FileSystemException>(std::move(task)).path(), missing);
        }
    }
    EXPECT_FALSE(QFile::exists(out()));
}

TEST_F(PdfTextEditorTest, FailuresWriteNothingAndNeverReplaceAnExistingOutput)
{
    // Present before the call: refused on the caller's thread, left as it was.
    testing::writeFile(out(), "mine");
    const auto present = failureOfTask<FileSystemException>(
        PdfTextEditor().replaceTextElement(source_, out(), 0, 1, QStringLiteral("mundo"), QStringLiteral("amigo")));
    EXPECT_EQ(present.message(), QStringLiteral("El destino ya existe"));
    EXPECT_EQ(present.path(), out());
    EXPECT_EQ(readFile(out()), QByteArray("mine"));

    // Appearing while the worker edits: still never replaced, and the partial file goes.
    const QString late = out(QStringLiteral("late.pdf"));
    const PdfTextEditor racing([](const QString& path) { testing::writeFile(path, "theirs"); });
    const auto raced =
        failureOfTask<FileSystemException>(racing.replaceTextElement(source_, late, 0, 1, QStringLiteral("mundo"), QStringLiteral("amigo")));
    EXPECT_EQ(raced.message(), QStringLiteral("El destino ya existe"));
    EXPECT_EQ(readFile(late), QByteArray("theirs"));

    // The page changed since the tap, or the element is no text: nothing is written.
    const QString changed = QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.");
    for (const auto& [element, text] : {std::pair<qint64, QString>{1, QStringLiteral("mundos")}, {0, QStringLiteral("mundo")}, {7, QStringLiteral("mundo")},
                                        {-1, QStringLiteral("mundo")}}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(failureOfTask<StateError>(PdfTextEditor().replaceTextElement(source_, out(QStringLiteral("changed.pdf")), 0, element, text,
                                                                               QStringLiteral("amigo")))
                      .message(),
                  changed);
    }
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("changed.pdf"))));

    // A replacement the page's font cannot draw.
    EXPECT_EQ(failureOfTask<StateError>(PdfTextEditor().replaceTextElement(source_, out(QStringLiteral("cjk.pdf")), 0, 1, QStringLiteral("mundo"),
                                                                           QStringLiteral("世界")))
                  .message(),
              QStringLiteral("No se pudo editar este texto en el PDF. Puede ser una imagen o usar una fuente que no admite los caracteres nuevos."));
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("cjk.pdf"))));

    // A signed document, after the page index.
    const QString signedSource = dir_.file(QStringLiteral("signed.pdf"));
    testing::writeFile(signedSource, testing::signedTextPagePdf(twoWords));
    EXPECT_EQ(failureOfTask<UnsupportedError>(PdfTextEditor().replaceTextElement(signedSource, out(QStringLiteral("s.pdf")), 0, 1,
                                                                                 QStringLiteral("mundo"), QStringLiteral("amigo")))
                  .message(),
              QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla."));
    EXPECT_EQ(failureOfTask<pdf::RangeError>(PdfTextEditor().replaceTextElement(signedSource, out(QStringLiteral("s.pdf")), 1, 1,
                                                                                QStringLiteral("mundo"), QStringLiteral("amigo")))
                  .name(),
              "pageIndex");
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("s.pdf"))));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    EXPECT_EQ(readFile(source_), input_);
}

} // namespace
} // namespace app
