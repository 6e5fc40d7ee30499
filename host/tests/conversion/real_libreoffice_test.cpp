// The LibreOffice route and the DOCX preview against the real LibreOffice of the Debian packages.
// Each conversion takes seconds, so each test runs only the conversions it needs.

#include "conversion/office_to_pdf_converter.h"
#include "support/conversion_fixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace host {
namespace {

// Converts real Office files into a temporary folder and judges the results from outside: pdfinfo
// gives the page count, pdftotext the words, and a listing of the folder shows what the converter
// left there. SetUp looks up the tools first and skips the test if one is absent, so the helpers
// can dereference the optional paths. GoogleTest makes a new fixture object for each test, so each
// starts with an empty folder, which the exact listings rely on.
class RealLibreOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without LibreOffice
        // reports skipped tests, not failed ones.
        if (!OfficeToPdfConverter().installedLibreOffice()) {
            GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
        }
        pdfinfo_ = testing::tool("pdfinfo");
        pdftotext_ = testing::tool("pdftotext");
        if (!pdfinfo_ || !pdftotext_) {
            GTEST_SKIP() << "poppler-utils are not installed";
        }
        ASSERT_TRUE(dir_.isValid());
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    int pageCount(const QString& pdf) const
    {
        // From a line such as "Pages:   3" the part after the colon is trimmed and read as 3.
        // Without such a line, as when the PDF is absent, the count is 0 and the callers' checks
        // fail.
        const QString info = testing::toolOutput(*pdfinfo_, {pdf});
        const auto line = info.split(u'\n').filter(QStringLiteral("Pages:"));
        return line.isEmpty() ? 0 : line[0].section(u':', 1).trimmed().toInt();
    }

    QString text(const QString& pdf) const { return testing::toolOutput(*pdftotext_, {pdf, QStringLiteral("-")}); }

    QTemporaryDir dir_;
    std::optional<QString> pdfinfo_;
    std::optional<QString> pdftotext_;
};

TEST_F(RealLibreOffice, ConvertsEachKindInAHiddenWorkFolderThatGoesAfterwards)
{
    const struct {
        const char* fixture;
        const char* words;
    } cases[] = {
        {"letter.docx", "Lantern harbour"},
        {"ledger.xlsx", "Copperfield"},
        {"slides.pptx", "Meridian workshop"},
    };
    for (const auto& c : cases) {
        const QString source = testing::fixture(QString::fromLatin1(c.fixture));
        const QString output = path(QString::fromLatin1(c.fixture) + QStringLiteral(".pdf"));
        // Watches the output folder while the conversion runs.
        std::atomic<bool> done = false;
        // A plain bool is enough here: only the watcher writes it, and the test reads it after
        // join().
        bool workFolderSeen = false;
        std::thread watcher([&] {
            while (!done) {
                workFolderSeen = workFolderSeen || !testing::hiddenEntries(dir_.path(), QStringLiteral(".office-to-pdf-")).isEmpty();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // An exception must not leave the loop while the watcher is joinable, because destroying a
        // joinable std::thread ends the whole program.
        try {
            OfficeToPdfConverter().convert(source, output);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.fixture << ": " << e.what();
        }
        // This has to come before join(), or the watcher would never leave its loop.
        done = true;
        watcher.join();
        EXPECT_TRUE(workFolderSeen) << c.fixture;
        EXPECT_GE(pageCount(output), 1) << c.fixture;
        EXPECT_TRUE(text(output).contains(QString::fromLatin1(c.words))) << c.fixture;
        EXPECT_TRUE(testing::hiddenEntries(dir_.path(), QStringLiteral(".office-to-pdf-")).isEmpty()) << c.fixture;
    }
}

TEST_F(RealLibreOffice, ACutDocxIsReportedFromTheLog)
{
    // LibreOffice 7.4 exits 0 and writes nothing for a document it cannot load.
    const QString cut = path(QStringLiteral("cut.docx"));
    // A .docx is a ZIP archive with its directory at the end, so the first 300 bytes keep the
    // start of the archive but cannot be opened as one.
    testing::writeFile(cut, testing::readFile(testing::fixture(QStringLiteral("letter.docx"))).left(300));
    try {
        OfficeToPdfConverter().convert(cut, path(QStringLiteral("cut.pdf")));
        FAIL() << "converted a cut document";
    } catch (const OfficeToPdfError& e) {
        EXPECT_EQ(e, OfficeToPdfError::libreOfficeNoPdf(QStringLiteral("input_load_failed")));
    }
    // QDir::Hidden makes a leftover work folder, whose name begins with a dot, show up here; a
    // partial cut.pdf would show too.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"cut.docx"});
}

TEST_F(RealLibreOffice, RendersADocxPreview)
{
    const QString output = path(QStringLiteral("preview.pdf"));
    OfficeToPdfConverter().renderDocxPreview(testing::fixture(QStringLiteral("letter.docx")), output);
    EXPECT_EQ(pageCount(output), 1);
    EXPECT_TRUE(text(output).contains(QStringLiteral("Lantern harbour")));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"preview.pdf"});
}

} // namespace
} // namespace host
