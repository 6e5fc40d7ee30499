// Guards the PDF validator on real files from other producers: each refusal carries its exact Spanish message and nothing is stored.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/pdf_validator.h"

#include <gtest/gtest.h>

namespace app::testing {
namespace {

const QString kNoPages = QStringLiteral("El PDF no contiene páginas");
// One message serves both cases, so the rows for a cut file and for a file with a password expect
// the same text.
const QString kDamaged = QStringLiteral("El PDF está dañado o protegido con contraseña");

// Makes each input with the tool that produces it; a missing tool skips only its rows.
struct Input {
    const char* what;
    // The program the row needs, or null if the test writes the bytes itself. Rows with null run
    // on every machine.
    const char* tool;
    // Writes the input to the output path and returns whether that worked. The folder is free for
    // intermediate files.
    std::function<bool(const QString& folder, const QString& output)> make;
    QString expected; // empty: accepted
};

bool makeWithGhostscript(const QString&, const QString& output)
{
    // Draws one page from inline PostScript. Without -dNOPAUSE and -dBATCH Ghostscript would wait
    // for input after the page and the test would hang.
    return runTool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                                          QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + output, QStringLiteral("-c"),
                                          QStringLiteral("/Helvetica findfont 24 scalefont setfont 72 720 moveto (Hola) show showpage")});
}

bool makeWithQpdf(const QString& folder, const QString& output)
{
    const QString source = folder + QStringLiteral("/plain.pdf");
    writeFile(source, onePagePdf("qpdf"));
    // Object streams pack objects into compressed streams, so a reader that only knows plain
    // objects and a classic cross-reference table would refuse this valid file.
    return runTool(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), source, output});
}

bool makeEncrypted(const QString& folder, const QString& output)
{
    const QString source = folder + QStringLiteral("/plain.pdf");
    writeFile(source, onePagePdf("secret"));
    // The order is user password, owner password, key length. The user password is the one needed
    // to open the file; with only an owner password it would open without asking.
    return runTool(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("usuario"), QStringLiteral("dueño"), QStringLiteral("256"),
                                            QStringLiteral("--"), source, output});
}

bool makeWithLibreOffice(const QString& folder, const QString& output)
{
    const QString text = folder + QStringLiteral("/carta.txt");
    writeFile(text, "Hola desde un documento de texto.\n");
    // A profile inside the test folder keeps the conversion apart from the user's own settings and
    // from an instance that is already running.
    const bool converted = runTool(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + folder + QStringLiteral("/profile"),
                                                               QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                                               QStringLiteral("--outdir"), folder, text});
    // LibreOffice names the result after its input, so carta.txt becomes carta.pdf and has to be
    // renamed. QFile::rename does not overwrite, so an existing output makes this return false.
    return converted && QFile::rename(folder + QStringLiteral("/carta.pdf"), output);
}

TEST(LibraryValidatorTest, RealFilesGetTheirExactVerdict)
{
    // The cut file keeps its first 40 bytes and is therefore reported as damaged, while plain text
    // is reported as not being a PDF.
    const Input inputs[] = {
        {"ghostscript", "gs", makeWithGhostscript, {}},
        {"qpdf with object streams", "qpdf", makeWithQpdf, {}},
        {"LibreOffice", "soffice", makeWithLibreOffice, {}},
        {"password protected", "qpdf", makeEncrypted, kDamaged},
        {"no pages", nullptr, [](const QString&, const QString& out) { writeFile(out, onePagePdf("empty", 0)); return true; }, kNoPages},
        {"truncated", nullptr, [](const QString&, const QString& out) { writeFile(out, onePagePdf().left(40)); return true; }, kDamaged},
        {"text file", nullptr, [](const QString&, const QString& out) { writeFile(out, "Esto es texto, no un PDF.\n"); return true; }, kNotAPdf},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.what);
        // Skips with continue, because GTEST_SKIP would leave the whole test and drop the rows
        // that need no tool.
        if (input.tool != nullptr && !hasTool(input.tool)) {
            std::cout << "[ SKIPPED  ] " << input.what << ": " << input.tool << " is not installed\n";
            continue;
        }
        const LibraryRoot root;
        const QString file = root.file(QStringLiteral("input.pdf"));
        ASSERT_TRUE(input.make(root.path(), file));
        // Passes the real validator explicitly, since its verdict is what this test is about.
        const auto repository = openRepository(root, validatePdfFile);
        // Stays empty if the import succeeds, which matches the empty expected text of accepted
        // rows. An exception of another type is not caught and fails the test.
        QString message;
        try {
            run(repository->importStream(readFileChunks(file), QStringLiteral("entrada.pdf")));
        } catch (const FormatException& e) {
            message = e.message();
        }
        EXPECT_EQ(message, input.expected);
        EXPECT_EQ(repository->documents().size(), input.expected.isEmpty() ? 1 : 0);
        // The input lies outside the documents folder, so only stored files count. Hidden ones are
        // included, so a refused import may not leave a staged copy.
        EXPECT_EQ(QDir(root.documents()).entryList(QDir::Files | QDir::Hidden).size(), input.expected.isEmpty() ? 1 : 0);
    }
}

} // namespace
} // namespace app::testing
