// The home's office conversion through the host's real conversion channel and LibreOffice: a Word
// document chosen in the panel becomes a preview tab named after it, showing its text; a damaged
// one is reported in the conversion dialog (never the snack bar) and no converted file is left in
// the application's data folder either way.
#include "conversion/conversion_channel.h"
#include "conversion/office_to_pdf_converter.h"
#include "support/conversion_fixtures.h"
#include "ui/home/library_home_fixture.h"

#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <channels/method_channel.h>

#include <QDir>
#include <QLabel>
#include <QPdfDocument>

namespace host {
namespace {

// LibreOffice takes seconds under the sanitizers on a loaded machine.
#define OFFICE_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 120000)) << #condition

class HomeOfficeHostTest : public app::testing::LibraryHomeFixture {
protected:
    void SetUp() override
    {
        if (!OfficeToPdfConverter().installedLibreOffice()) {
            GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
        }
        channel_.setMethodCallHandler(ConversionChannel::handlerFor(std::make_shared<ConversionChannel>(ConversionChannel::defaultServices())));
    }

    template <typename T = QAbstractButton> T* inDialog(const QString& name) const
    {
        return topDialog() != nullptr ? topDialog()->findChild<T*>(name) : nullptr;
    }
    [[nodiscard]] QStringList convertedFiles() const
    {
        return QDir(repository.rootDirectory() + QStringLiteral("/office-conversion")).entryList(QDir::Files | QDir::Hidden);
    }
    // What the dialog or the snack bar said, for a failure's message.
    [[nodiscard]] std::string said() const
    {
        const auto* label = inDialog<QLabel>(QStringLiteral("home-conversion-error-message"));
        return (label != nullptr ? label->text() : message()).toStdString();
    }

    channels::MethodChannel channel_{messenger.host(), QString::fromUtf16(app::PdfToDocxConverter::channelName)};
};

TEST_F(HomeOfficeHostTest, AWordDocumentBecomesAPreviewTabAndADamagedOneIsReportedInItsDialog)
{
    show(QSize(1280, 800));
    const QString report = folder.file(QStringLiteral("Informe final.docx"));
    ASSERT_TRUE(QFile::copy(testing::fixture(QStringLiteral("letter.docx")), report));
    panels.choose(report);
    click(QStringLiteral("home-convert-office"));
    OFFICE_WAIT_FOR(!home->isBusy() && (reader() != nullptr || topDialog() != nullptr));
    ASSERT_NE(reader(), nullptr) << said();
    const app::ReaderPage::Tab& tab = reader()->tabs().front();
    EXPECT_EQ(tab.document.name(), QStringLiteral("Informe final.pdf"));
    ASSERT_TRUE(tab.preview.has_value());
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(tab.preview->path()), QPdfDocument::Error::None);
    ASSERT_GE(pdf.pageCount(), 1);
    EXPECT_TRUE(pdf.getAllText(0).text().contains(QStringLiteral("Lantern harbour"))) << pdf.getAllText(0).text().toStdString();
    pdf.close();
    EXPECT_EQ(convertedFiles(), QStringList());
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);

    // Cut short: LibreOffice cannot read it, and the dialog says so.
    const QString damaged = folder.file(QStringLiteral("Dañado.docx"));
    app::testing::writeFile(damaged, testing::readFile(report).left(300));
    panels.choose(damaged);
    click(QStringLiteral("home-convert-office"));
    OFFICE_WAIT_FOR(inDialog<QLabel>(QStringLiteral("home-conversion-error-message")) != nullptr || (!home->isBusy() && reader() != nullptr));
    ASSERT_EQ(reader(), nullptr) << "a damaged document opened";
    auto* dialog = topDialog()->findChild<app::AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), app::tr(home, QStringLiteral("home.conversionErrorTitle")));
    EXPECT_FALSE(said().empty());
    inDialog(QStringLiteral("home-conversion-error-close"))->click();
    HOME_WAIT_FOR(!home->isBusy());
    flushMessages();
    EXPECT_EQ(shownMessages, QStringList()) << "office failures go to the dialog only";
    EXPECT_EQ(convertedFiles(), QStringList());
    EXPECT_EQ(navigator->currentPage(), home);
}

} // namespace
} // namespace host
