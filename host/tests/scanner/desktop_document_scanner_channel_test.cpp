// The scanner channel end to end: the application's DesktopDocumentScanner calls it over the
// in-process messenger and the sheet is driven by its widgets. One session at a time, refused in
// the second call's language; the language never makes a call invalid; cancelling answers nothing,
// Escape does nothing while the PDF is made; nothing of the pages stays in memory after the answer;
// and the channel is registered second.
#include "scanner/desktop_document_scanner_channel.h"
#include "scanner/dropped_buffers.h"
#include "scanner/fake_scanner_device_layer.h"
#include "scanner/scan_sheet.h"

#include "palvex_pdf/platform/desktop_document_scanner.h"

#include <channels/method_channel.h>

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodReply;
using testing::FakeScannerDeviceLayer;

// The only device the fake lists. Its behaviour is left at the defaults, so it opens, has a
// flatbed and scans by itself, which is what lets the scan button become enabled without the test
// stepping in.
const ScannerDevice kScanner { QStringLiteral("fake:0"), QStringLiteral("Acme"), QStringLiteral("Flatbed") };

// A call of the application's scanner still waiting, or its outcome.
struct PendingScan {
    bool done = false;
    std::optional<app::SecureBytes> pdf;
    std::optional<channels::PlatformException> error;
};

// The parameters are taken by value because the coroutine outlives the call: scan() drops the task
// and returns while this is still suspended, and references to its arguments would dangle. The
// shared pending keeps the outcome alive for both sides.
QCoro::Task<> scanInto(app::DesktopDocumentScanner scanner, QString language, std::shared_ptr<PendingScan> pending)
{
    try {
        pending->pdf = co_await scanner.scanToPdfBytes(std::move(language));
    } catch (const channels::PlatformException& error) {
        pending->error = error;
    }
    // Set last, after the result or the error, so whoever has waited for done may read the other
    // two fields.
    pending->done = true;
}

class ScannerChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.resize(1000, 760);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        service_ = std::make_shared<DesktopDocumentScannerChannel>(&window_, [] {
            return std::make_unique<FakeScannerDeviceLayer>(QList<ScannerDevice> { kScanner });
        });
        channel_.setMethodCallHandler(DesktopDocumentScannerChannel::handlerFor(service_));
    }

    // Returns at the first of two events, the call's answer or an open sheet. While an earlier
    // sheet is still open the second condition already holds, so a caller that needs the answer
    // must wait for done itself.
    std::shared_ptr<PendingScan> scan(const QString& language)
    {
        auto pending = std::make_shared<PendingScan>();
        scanInto(app::DesktopDocumentScanner(messenger_.application()), language, pending);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending->done || sheet() != nullptr; }, 60'000));
        return pending;
    }
    // A raw call, for arguments the application's side never sends; waits until it is answered or
    // its sheet is open.
    std::shared_ptr<std::optional<MethodReply>> send(const EncodableValue& arguments, const QString& method = QStringLiteral("scanToPdfBytes"))
    {
        auto reply = std::make_shared<std::optional<MethodReply>>();
        application_.invokeMethod(method, arguments, [reply](MethodReply r) { *reply = std::move(r); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->has_value() || sheet() != nullptr; }, 60'000));
        return reply;
    }

    // Null whenever no session is active, so it also tells the waits above that no sheet has
    // opened yet. The pointer is looked up afresh on each call, as a new session brings a new
    // sheet.
    [[nodiscard]] ScanSheet* sheet() const { return service_->activeScan() != nullptr ? service_->activeScan()->sheet() : nullptr; }
    // Needs an open sheet, since the result of sheet() is used unchecked. A failed assertion here
    // leaves only this helper, not the test that called it.
    void waitUntilReady() const
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return sheet()->scanButton->isEnabled(); }, 60'000));
    }
    void scanPages(int count) const
    {
        for (int page = 0; page < count; ++page) {
            // Asked for again before each page, as a click on a disabled button does nothing and
            // the page would be missing without an error at this point.
            waitUntilReady();
            QTest::mouseClick(sheet()->scanButton, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([this] { return !service_->activeScan()->isScanning(); }, 60'000));
        }
    }
    // Cancels the open sheet with Escape and waits for the session to be gone.
    void escape() const
    {
        QTest::keyClick(sheet(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([this] { return service_->activeScan() == nullptr; }, 60'000));
    }

    QWidget window_;
    std::shared_ptr<DesktopDocumentScannerChannel> service_;
    // Declared before the two channels, whose initialisers take its host and application ends;
    // both use the same channel name, so a call made on application_ reaches the handler set on
    // channel_.
    channels::InProcessMessenger messenger_;
    channels::MethodChannel channel_ { messenger_.host(), DesktopDocumentScannerChannel::channelName };
    channels::MethodChannel application_ { messenger_.application(), DesktopDocumentScannerChannel::channelName };
};

TEST_F(ScannerChannelTest, ASecondCallIsRefusedInItsOwnLanguageAndTheFirstGoesOn)
{
    const auto first = scan(QStringLiteral("en"));
    ASSERT_NE(sheet(), nullptr);
    ScanSheet* opened = sheet();
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("Scan document"));
    EXPECT_TRUE(opened->isModal());
    EXPECT_EQ(opened->parentWidget(), &window_);
    EXPECT_EQ(opened->size(), QSize(780, 650));
    waitUntilReady();

    const auto second = scan(QStringLiteral("pt"));
    // scan() may have come back at once because the first sheet is open, so the refusal is awaited
    // here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->done; }, 60'000));
    ASSERT_TRUE(second->error.has_value());
    EXPECT_EQ(second->error->code(), QStringLiteral("scan_in_progress"));
    EXPECT_EQ(second->error->message(), QStringLiteral("Já há uma digitalização em andamento."));
    EXPECT_EQ(second->error->details(), EncodableValue());
    EXPECT_EQ(sheet(), opened);
    EXPECT_TRUE(opened->scanButton->isEnabled());
    EXPECT_FALSE(first->done);

    // Cancelling answers nothing, and the channel is free again.
    QTest::mouseClick(opened->cancelButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->done; }, 60'000));
    // Neither an error nor a PDF: that pair is how a cancelled scan differs from a refused one,
    // which has an error, and from a saved one, which has a PDF.
    EXPECT_FALSE(first->error.has_value());
    EXPECT_FALSE(first->pdf.has_value());
    ASSERT_TRUE(QTest::qWaitFor([this] { return service_->activeScan() == nullptr; }, 60'000));
}

TEST_F(ScannerChannelTest, AnyLanguageButEnglishOrPortugueseIsSpanishAndNeverInvalid)
{
    const auto spanish = [this] {
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(sheet()->windowTitle(), QStringLiteral("Escanear documento"));
        EXPECT_EQ(sheet()->scanButton->text(), QStringLiteral("Escanear"));
    };
    // The match is exact: "EN" and "pt-BR" fall back to Spanish just as "fr" and a null string do.
    for (const QString& language : { QStringLiteral("fr"), QStringLiteral("EN"), QStringLiteral("pt-BR"), QString() }) {
        SCOPED_TRACE(language.toStdString());
        const auto pending = scan(language);
        spanish();
        escape();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pending->done; }, 60'000));
        EXPECT_FALSE(pending->error.has_value());
        EXPECT_FALSE(pending->pdf.has_value());
    }
    // No arguments, a bare string that is not in a map, and a map whose languageCode is a number.
    // The second holds "en" and still gives Spanish, because the language is read only from the
    // map.
    const EncodableValue unusable[] = { EncodableValue(), EncodableValue(QStringLiteral("en")),
        EncodableValue(channels::makeMap({ { QStringLiteral("languageCode"), std::int64_t { 1 } } })) };
    for (const EncodableValue& arguments : unusable) {
        const auto reply = send(arguments);
        spanish();
        escape();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 60'000));
        EXPECT_EQ((*reply)->kind, MethodReply::Kind::success);
        // On the wire a cancelled scan is a success with a null value.
        EXPECT_EQ((*reply)->result, EncodableValue());
    }
    // Differs from the real method in its first letter only, which shows that names are compared
    // by case.
    const auto other = send(EncodableValue(), QStringLiteral("ScanToPdfBytes"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->has_value(); }, 60'000));
    EXPECT_EQ((*other)->kind, MethodReply::Kind::notImplemented);
    EXPECT_EQ(service_->activeScan(), nullptr);
}

TEST_F(ScannerChannelTest, WithoutAWindowTheScannerIsUnavailable)
{
    // The service still holds its pointer to the window, so a hidden window is enough to make the
    // call fail. No sheet opens, and scan() ends on the error.
    window_.hide();
    const auto pending = scan(QStringLiteral("en"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending->done; }, 60'000));
    ASSERT_TRUE(pending->error.has_value());
    EXPECT_EQ(pending->error->code(), QStringLiteral("scanner_unavailable"));
    EXPECT_EQ(pending->error->message(), QStringLiteral("Could not open the scanner window."));
    EXPECT_EQ(service_->activeScan(), nullptr);
}

TEST_F(ScannerChannelTest, EscapeWaitsForThePdfAndNothingOfThePagesStaysBehind)
{
    // Measured before the watcher exists, so the buffers this measurement drops are not recorded
    // among the session's.
    const std::size_t pageBytes = testing::noisePageBytes();
    testing::DroppedBuffers dropped;
    const auto pending = scan(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(scanPages(2));
    // Scanning drops buffers of its own. Remembering how many lets the counts below start at the
    // save: with 6 recorded here, they would begin at index 6.
    const std::size_t held = dropped.sizes.size();

    QTest::mouseClick(sheet()->saveButton, Qt::LeftButton);
    ASSERT_TRUE(service_->activeScan()->isSaving());
    // Becomes null when the sheet is deleted, which a plain pointer would not show; the wait
    // further down relies on it.
    QPointer<ScanSheet> shown = sheet();
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(pending->done);

    ASSERT_TRUE(QTest::qWaitFor([&] { return pending->done; }, 60'000));
    ASSERT_TRUE(pending->pdf.has_value());
    EXPECT_TRUE(pending->pdf->view().startsWith("%PDF-"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, 60'000));
    // The two pages the session held, their copies for the PDF and the PDF the host answered
    // with: each zeroed before it went.
    const std::vector<std::size_t> after(dropped.sizes.begin() + static_cast<std::ptrdiff_t>(held), dropped.sizes.end());
    // Size alone identifies a page, because the fake's noise is the same every time and both pages
    // therefore encode to pageBytes.
    EXPECT_EQ(std::count(after.begin(), after.end(), pageBytes), 2 + 2);
    EXPECT_EQ(std::count(after.begin(), after.end(), pending->pdf->size()), 1);
    // Covers every drop since the watcher was made, those during scanning included, as one buffer
    // that was not zeroed turns the flag false for good.
    EXPECT_TRUE(dropped.allZero);
}

TEST(HostChannels, TheScannerIsRegisteredSecond)
{
    QStringList names;
    for (const HostChannelService& service : hostChannelServices()) {
        names << service.channelName;
    }
    // Compares the whole list in order, so adding, removing or moving any channel fails here, not
    // just a change to the scanner's place.
    EXPECT_EQ(names,
        QStringList({ QStringLiteral("corvilo/conversion"), QStringLiteral("pdf_velmora/desktop_document_scanner"),
            QStringLiteral("pdf_velmora/vault_share"), QStringLiteral("pdf_velmora/whatsapp_guide"), QStringLiteral("pdf_velmora/print_a4") }));
}

} // namespace
} // namespace host
