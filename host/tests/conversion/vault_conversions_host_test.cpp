// The vault's private conversions through the host's real conversion channel: a scanned page is
// read by Tesseract on the way to Word, and a Word document's preview is printed by LibreOffice,
// both handed back as bytes with no conversion folder left in the private root.
#include "conversion/conversion_channel.h"
#include "conversion/office_to_pdf_converter.h"
#include "support/conversion_fixtures.h"
#include "support/run_task.h"
#include "support/text_pdf_fixtures.h"

#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/vault/vault_pdf_conversion_service.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

// Each test gets its own in-process messenger, with the conversion handler on the host end and the
// vault's service on the application end. A conversion therefore travels through the channel as a
// message instead of calling a converter directly.
class VaultConversionsHost : public ::testing::Test {
protected:
    VaultConversionsHost()
    {
        channel_.setMethodCallHandler(ConversionChannel::handlerFor(std::make_shared<ConversionChannel>(ConversionChannel::defaultServices())));
    }
    void TearDown() override
    {
        const QString prefix = QString::fromUtf16(app::VaultPdfConversionService::folderPrefix);
        // Runs after skipped tests as well. It looks at the whole private root, hidden entries
        // included, and not at what this test added, so a folder left there by an earlier run
        // fails it too.
        EXPECT_TRUE(QDir(app::privateTempRoot()).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // Must stay declared before the channel and the service, which are built from its two ends and
    // are destroyed before it.
    channels::InProcessMessenger messenger_;
    channels::MethodChannel channel_{messenger_.host(), ConversionChannel::channelName};
    const app::VaultPdfConversionService conversions_{messenger_.application()};
    // Answers true whenever asked, so no conversion here is told that its caller has gone.
    const app::VaultPdfConversionService::IsStillActive active_ = [] { return true; };
    QTemporaryDir dir_;
};

TEST_F(VaultConversionsHost, AScannedPageIsRecognisedOnItsWayToWord)
{
    const pdf::Bytes scan = testing::fixturePdf({testing::scannedPage({testing::FixtureText{72, 700, "Balance general", 24}})});
    const std::optional<app::SecureBytes> docx = app::testing::run(conversions_.convertForPreview(
        QByteArrayView(scan.data(), static_cast<qsizetype>(scan.size())), active_, app::VaultConversionFormat::pdfToWord));
    ASSERT_TRUE(docx.has_value());
    const QString saved = dir_.filePath(QStringLiteral("recognised.docx"));
    testing::writeFile(saved, docx->view().toByteArray());
    const QString unzip = testing::tool("unzip").value_or(QString());
    // Checked after the conversion and its ASSERT, so a machine without unzip still tests that a
    // document comes back.
    if (unzip.isEmpty()) {
        GTEST_SKIP() << "unzip is needed (scripts/install-deps installs it)";
    }
    // A docx is a zip archive, and -p prints the named entry to standard output. The two words
    // must stand together in the XML, so the match also needs them in one run of text.
    EXPECT_TRUE(testing::toolOutput(unzip, {QStringLiteral("-p"), saved, QStringLiteral("word/document.xml")}).contains(QStringLiteral("Balance general")));
}

TEST_F(VaultConversionsHost, AWordPreviewIsPrintedByLibreOffice)
{
    // Both tools are looked for before converting, so a machine lacking either one skips instead
    // of failing.
    if (!OfficeToPdfConverter().installedLibreOffice()) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
    }
    const std::optional<QString> pdftotext = testing::tool("pdftotext");
    if (!pdftotext) {
        GTEST_SKIP() << "poppler-utils are not installed";
    }
    const QByteArray letter = testing::readFile(testing::fixture(QStringLiteral("letter.docx")));
    const std::optional<app::SecureBytes> preview = app::testing::run(conversions_.renderWordPreview(letter, active_));
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(preview->view().startsWith("%PDF-"));
    const QString saved = dir_.filePath(QStringLiteral("preview.pdf"));
    testing::writeFile(saved, preview->view().toByteArray());
    // The dash sends pdftotext's result to standard output. Finding words of the letter there
    // shows that the preview carries its text and is more than a valid header.
    EXPECT_TRUE(testing::toolOutput(*pdftotext, {saved, QStringLiteral("-")}).contains(QStringLiteral("Lantern harbour")));
}

} // namespace
} // namespace host
