// The entry of the office conversions: path and file checks in their order, and the choice between
// the office programs (a fake here: none exists on Linux) and LibreOffice (a fake `soffice`).

#include "conversion/office_to_pdf_converter.h"
#include "conversion/valid_pdf.h"
#include "support/conversion_fixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

using testing::FakeOfficeApplications;
using Case = OfficeToPdfError::Case;

// Each test gets its own temporary folder and one fake set of office programs. The fake is held by
// shared pointer and handed to every converter built here, so a test can set its behaviour
// beforehand and read what it recorded after the converter is gone.
class OfficeRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        fixturePdf_ = path(QStringLiteral("fixture.pdf"));
        // This valid PDF is what the fake LibreOffice delivers as its result, so it must exist
        // before a test builds that script.
        testing::writeFile(fixturePdf_, testing::minimalPdf({QStringLiteral("libreoffice")}));
        QDir().mkpath(path(QStringLiteral("bin")));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The content is plain text, not a real Word or Excel document. The fakes never parse it; only
    // the name and the existence of the file matter to these tests.
    QString source(const QString& name)
    {
        testing::writeFile(path(name), "office document");
        return path(name);
    }

    // A converter whose LibreOffice is `soffice` (none when empty) and whose office programs are
    // the fake.
    OfficeToPdfConverter converter(const std::optional<QString>& soffice)
    {
        OfficeToPdfConverter::Settings settings;
        settings.officeApplications = office_;
        // No test creates "none", so an empty optional gives a list whose only location does not
        // exist, and the converter finds no LibreOffice.
        settings.libreOfficeLocations = soffice ? QStringList{*soffice} : QStringList{path(QStringLiteral("none"))};
        return OfficeToPdfConverter(settings);
    }

    QString libreOffice() { return testing::writeCopyingSoffice(path(QStringLiteral("bin")), fixturePdf_); }
    // The script ends with status 3 and writes no output, which stands for a LibreOffice that
    // breaks off.
    QString failingLibreOffice() { return testing::writeFakeSoffice(path(QStringLiteral("bin")), "exit 3"); }

    // The location is never opened and need not exist. It only has to come back unchanged in the
    // recorded conversion.
    void installWord() { office_->installed.push_back({OfficeApplications::wordBundleId, QStringLiteral("/opt/word")}); }
    void installExcel() { office_->installed.push_back({OfficeApplications::excelBundleId, QStringLiteral("/opt/excel")}); }

    // Only OfficeToPdfError is caught; another exception leaves this function and fails the test
    // through gtest.
    static Case failureOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const OfficeToPdfError& e) {
            return e.kind();
        }
        // FAIL() cannot be used in a function that returns a value. The test is marked as failed
        // here, and the case returned next is a filler that no test in this fixture expects.
        ADD_FAILURE() << "no OfficeToPdfError";
        return Case::cleanupFailed;
    }

    QTemporaryDir dir_;
    QString fixturePdf_;
    std::shared_ptr<FakeOfficeApplications> office_ = std::make_shared<FakeOfficeApplications>();
};

TEST_F(OfficeRoutes, PathChecksFailBeforeAnyFileIsTouched)
{
    // A malformed request must not reach the disk or any program, whatever is at the paths.
    installWord();
    // Both routes are available, so a bad path that slipped through would leave a trace. The
    // `this->` is needed because the new variable hides the member function of the same name.
    const auto converter = this->converter(libreOffice());
    const QString folder = dir_.path();
    const struct {
        QString source;
        QString output;
    } cases[] = {
        {QStringLiteral("relative/a.docx"), folder + QStringLiteral("/a.pdf")},
        {folder + QStringLiteral("/a.docx"), QStringLiteral("a.pdf")},
        {folder + QStringLiteral("/a\n.docx"), folder + QStringLiteral("/a.pdf")},
        {folder + QStringLiteral("/a.docx"), folder + QStringLiteral("/a\r.pdf")},
        {folder + QStringLiteral("/a.doc"), folder + QStringLiteral("/a.pdf")},
        {folder + QStringLiteral("/a.docx"), folder + QStringLiteral("/a.pdfx")},
    };
    // Each pair has one fault: a relative path, a control character or a wrong extension, on
    // either side. None of the sources exists, so a file check that ran first would answer
    // sourceMissing instead of invalidPaths.
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { converter.convert(c.source, c.output); }), Case::invalidPaths) << c.source.toStdString();
    }
    EXPECT_TRUE(office_->conversions.empty());
    // The two entries are fixture.pdf and bin from the setup. Hidden entries are counted too, so a
    // leftover working folder whose name starts with a dot would make it three.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(OfficeRoutes, FileChecksInTheirOrder)
{
    const auto converter = this->converter(libreOffice());
    // A folder with a fitting name must not pass as a source document.
    QDir().mkpath(path(QStringLiteral("x.docx")));
    const QString docx = source(QStringLiteral("a.docx"));
    testing::writeFile(path(QStringLiteral("taken.pdf")), "mine");
    // The link's target does not exist, so a check that follows links would call this output path
    // free.
    QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling.pdf")));

    EXPECT_EQ(failureOf([&] { converter.convert(path(QStringLiteral("x.docx")), path(QStringLiteral("x.pdf"))); }),
              Case::sourceMissing);
    // Both faults are present here, a missing source and a taken output. The answer shows that the
    // source is checked first.
    EXPECT_EQ(failureOf([&] { converter.convert(path(QStringLiteral("gone.docx")), path(QStringLiteral("taken.pdf"))); }),
              Case::sourceMissing);
    EXPECT_EQ(failureOf([&] { converter.convert(docx, path(QStringLiteral("taken.pdf"))); }), Case::outputExists);
    EXPECT_EQ(failureOf([&] { converter.convert(docx, path(QStringLiteral("dangling.pdf"))); }), Case::outputExists);
    EXPECT_EQ(failureOf([&] { converter.convert(docx, path(QStringLiteral("no/such/out.pdf"))); }),
              Case::outputDirectoryMissing);
    EXPECT_EQ(testing::readFile(path(QStringLiteral("taken.pdf"))), "mine");
}

TEST_F(OfficeRoutes, CapitalExtensionsTakeTheWordRouteWithStandardisedPaths)
{
    installWord();
    const QString docx = source(QStringLiteral("REPORT.DOCX"));
    // "sub" is never created, so the path has to be tidied as text; looking it up on disk would
    // fail. The recorded source must be the plain path without "./sub/..".
    converter(libreOffice()).convert(path(QStringLiteral("./sub/../REPORT.DOCX")), path(QStringLiteral("OUT.PDF")));

    ASSERT_EQ(office_->conversions.size(), 1u);
    EXPECT_EQ(office_->conversions[0].source, docx);
    EXPECT_EQ(office_->conversions[0].output, path(QStringLiteral("OUT.PDF")));
    EXPECT_EQ(office_->conversions[0].bundleId, OfficeApplications::wordBundleId);
    EXPECT_EQ(office_->conversions[0].application, QStringLiteral("/opt/word"));
    EXPECT_TRUE(validPdf(path(QStringLiteral("OUT.PDF"))));
}

TEST_F(OfficeRoutes, QuotesAndBackslashesReachTheProgramUnchanged)
{
    installWord();
    const QString docx = source(QStringLiteral("say \"hi\" \\ there.docx"));
    const QString output = path(QStringLiteral("out \"1\" \\.pdf"));
    // Without LibreOffice there is no second route that could hide a failure with these names.
    converter(std::nullopt).convert(docx, output);
    ASSERT_EQ(office_->conversions.size(), 1u);
    EXPECT_EQ(office_->conversions[0].source, docx);
    EXPECT_EQ(office_->conversions[0].output, output);
}

TEST_F(OfficeRoutes, SpreadsheetsPreferLibreOfficeAndNeverOpenExcel)
{
    installExcel();
    converter(libreOffice()).convert(source(QStringLiteral("book.XLSX")), path(QStringLiteral("book.pdf")));
    EXPECT_TRUE(office_->conversions.empty());
    EXPECT_TRUE(validPdf(path(QStringLiteral("book.pdf"))));

    // Without LibreOffice the spreadsheet program serves, with no fallback.
    converter(std::nullopt).convert(source(QStringLiteral("other.xlsx")), path(QStringLiteral("other.pdf")));
    // One entry in total means that the first spreadsheet left none and that this one was opened
    // once.
    ASSERT_EQ(office_->conversions.size(), 1u);
    EXPECT_EQ(office_->conversions[0].bundleId, OfficeApplications::excelBundleId);
}

TEST_F(OfficeRoutes, MissingProgramsNameOnlyLibreOffice)
{
    installWord();
    installExcel();
    try {
        // Word and Excel are both installed, yet neither serves a presentation, so the conversion
        // ends as if no program were there.
        converter(std::nullopt).convert(source(QStringLiteral("deck.pptx")), path(QStringLiteral("deck.pdf")));
        FAIL() << "converted without a program";
    } catch (const OfficeToPdfError& e) {
        EXPECT_EQ(e.kind(), Case::applicationMissing);
        EXPECT_EQ(e.description(), QStringLiteral("Para convertir este documento, instala LibreOffice en este equipo."));
    }
    // With the office programs gone too, even a .docx has no route left.
    office_->installed.clear();
    EXPECT_EQ(failureOf([&] { converter(std::nullopt).convert(source(QStringLiteral("a.docx")), path(QStringLiteral("a.pdf"))); }),
              Case::applicationMissing);
    EXPECT_TRUE(office_->conversions.empty());
}

TEST_F(OfficeRoutes, WordFailingBeforeWritingFallsBackToLibreOffice)
{
    installWord();
    // The callback throws without creating the output, which is the condition for trying the
    // second route.
    office_->onConvert = [](const QString&, const QString&) { throw OfficeToPdfError(Case::wordOpenTimeout); };
    converter(libreOffice()).convert(source(QStringLiteral("a.docx")), path(QStringLiteral("a.pdf")));
    // The attempt is recorded although it threw, which proves that Word was tried before
    // LibreOffice.
    EXPECT_EQ(office_->conversions.size(), 1u);
    EXPECT_TRUE(validPdf(path(QStringLiteral("a.pdf"))));
}

TEST_F(OfficeRoutes, WordWritingABrokenFileKeepsItAndSkipsLibreOffice)
{
    installWord();
    // The file has a PDF header but is not a valid PDF. Once something stands at the output path,
    // the converter must not run LibreOffice over it.
    office_->onConvert = [](const QString&, const QString& output) { testing::writeFile(output, "%PDF-1.4 broken"); };
    const QString output = path(QStringLiteral("a.pdf"));
    EXPECT_EQ(failureOf([&] { converter(libreOffice()).convert(source(QStringLiteral("a.docx")), output); }),
              Case::outputMissing);
    EXPECT_EQ(testing::readFile(output), "%PDF-1.4 broken");
    // The converter's hidden working entries must be gone after a failure as well.
    EXPECT_TRUE(testing::hiddenEntries(dir_.path(), QStringLiteral(".office-to-pdf-")).isEmpty());
}

TEST_F(OfficeRoutes, BothRoutesFailingReportBothDescriptions)
{
    installWord();
    office_->onConvert = [](const QString&, const QString&) { throw OfficeToPdfError::wordNativeFailure(-1708); };
    try {
        converter(failingLibreOffice()).convert(source(QStringLiteral("a.docx")), path(QStringLiteral("a.pdf")));
        FAIL() << "no failure";
    } catch (const OfficeToPdfError& e) {
        EXPECT_EQ(e.kind(), Case::allConvertersFailed);
        // The description of each route is placed in brackets after its name, Office first and
        // LibreOffice second, in the order they were tried.
        EXPECT_EQ(e.description(), QStringLiteral("Falló la conversión con Microsoft Office (Microsoft Word no pudo "
                                                  "preparar la vista previa.) y LibreOffice (LibreOffice terminó antes "
                                                  "de preparar la vista previa.)."));
    }
    // Without LibreOffice the office program's error passes unchanged.
    try {
        converter(std::nullopt).convert(source(QStringLiteral("b.docx")), path(QStringLiteral("b.pdf")));
        FAIL() << "no failure";
    } catch (const OfficeToPdfError& e) {
        // The whole error is compared, not just its kind, so wrapping it in allConvertersFailed
        // would be noticed.
        EXPECT_EQ(e, OfficeToPdfError::wordNativeFailure(-1708));
    }
}

TEST_F(OfficeRoutes, LibreOfficeIsTheFirstExecutableFileOfTheList)
{
    // Found when it "is an executable file": folders and files without the execute bit do not count.
    const QString plain = path(QStringLiteral("plain"));
    testing::writeFile(plain, "#!/bin/sh\n");
    const QString folder = path(QStringLiteral("folder"));
    // Folders usually carry the execute bit, so testing permissions alone would accept this one.
    QDir().mkpath(folder);
    const QString real = libreOffice();
    OfficeToPdfConverter::Settings settings;
    // The first three locations fail for different reasons: absent, not executable, not a file.
    // The search must go on past each of them to the fourth.
    settings.libreOfficeLocations = {path(QStringLiteral("missing")), plain, folder, real};
    EXPECT_EQ(OfficeToPdfConverter(settings).installedLibreOffice(), real);
    settings.libreOfficeLocations = {plain, folder};
    EXPECT_EQ(OfficeToPdfConverter(settings).installedLibreOffice(), std::nullopt);
}

} // namespace
} // namespace host
