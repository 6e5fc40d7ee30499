// Guards the scanner bridge: answers that are not a PDF are refused and wiped, a cancel is not a failure, and host errors pass through.
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/desktop_document_scanner.h"

#include <channels/method_channel.h>

#include <algorithm>

namespace app {
namespace {

using channels::EncodableValue;
using channels::Uint8List;

// Exercises the scanner client at two levels: the check on a single answer, called directly with a
// table of payloads, and the round trip over an in-process messenger whose host end the test plays
// itself. Payloads are byte lists without the terminating zero. The direct check works on the
// caller's own buffer, so the test copies the bytes before the call and afterwards looks for zeros
// in the original. The round trip keeps one host handler and switches its behaviour between calls
// through nextAnswer and busy.
Uint8List bytesOf(const char* text) { return Uint8List(text, text + std::strlen(text)); }

bool allZero(const Uint8List& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(DesktopDocumentScanner, AnswersAreCheckedAndTheirBufferWiped)
{
    const struct {
        const char* label;
        EncodableValue answer;
        bool accepted;
    } cases[] = {
        {"four bytes", bytesOf("%PDF"), false},
        {"no dash", bytesOf("%PDF1.7 rest of a page"), false},
        {"not at the start", bytesOf(" %PDF-1.7"), false},
        {"text instead of bytes", EncodableValue(QStringLiteral("%PDF-1.7")), false},
        {"a pdf", bytesOf("%PDF-1.7 page content"), true},
    };
    // Taken by value because the check overwrites the answer it is given, while the table itself
    // is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        const Uint8List original = c.answer.asBytes() ? *c.answer.asBytes() : Uint8List{};
        if (c.accepted) {
            const std::optional<SecureBytes> pdf = detail::takeScannedPdf(c.answer);
            ASSERT_TRUE(pdf.has_value());
            EXPECT_TRUE(std::equal(pdf->span().begin(), pdf->span().end(), original.begin(), original.end()));
        } else {
            try {
                (void)detail::takeScannedPdf(c.answer);
                ADD_FAILURE() << "accepted an answer that is not a PDF";
            } catch (const FormatException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("El escáner no devolvió un PDF válido."));
            }
        }
        // The wipe must keep the size: a buffer that was merely emptied would also pass as all
        // zeros. The text row holds no byte list and skips this.
        if (const Uint8List* left = c.answer.asBytes()) {
            EXPECT_EQ(left->size(), original.size());
            EXPECT_TRUE(allZero(*left));
        }
    }
}

TEST(DesktopDocumentScanner, TalksToTheHostOverItsChannel)
{
    channels::InProcessMessenger messenger;
    channels::MethodChannel host(messenger.host(), QString::fromUtf16(DesktopDocumentScanner::channelName));
    std::optional<channels::MethodCall> received;
    EncodableValue nextAnswer;
    bool busy = false;
    host.setMethodCallHandler([&](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
        received = call;
        if (call.method != QStringLiteral("scanToPdfBytes")) {
            result->notImplemented();
        } else if (busy) {
            result->error(QStringLiteral("scan_in_progress"), QStringLiteral("Ya hay un escaneo en curso."));
        } else {
            result->success(nextAnswer);
        }
    });
    const DesktopDocumentScanner scanner(messenger.application());

    nextAnswer = bytesOf("%PDF-1.4\nscan");
    const std::optional<SecureBytes> pdf = testing::run(scanner.scanToPdfBytes(QStringLiteral("en")));
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(pdf->view(), QByteArrayView("%PDF-1.4\nscan"));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->arguments, EncodableValue(channels::makeMap({{QStringLiteral("languageCode"), QStringLiteral("en")}})));

    nextAnswer = EncodableValue(); // the user cancelled
    EXPECT_FALSE(testing::run(scanner.scanToPdfBytes(QStringLiteral("es"))).has_value());

    // The same four-byte answer as in the table, now over the channel: the refusal has to reach
    // the awaiting caller as the same exception type.
    nextAnswer = bytesOf("%PDF");
    EXPECT_THROW((void)testing::run(scanner.scanToPdfBytes(QStringLiteral("es"))), FormatException);

    // The handler looks at busy before nextAnswer, so the leftover short answer plays no part in
    // this last call.
    busy = true;
    try {
        (void)testing::run(scanner.scanToPdfBytes(QStringLiteral("es")));
        ADD_FAILURE() << "a refused scan succeeded";
    } catch (const channels::PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("scan_in_progress"));
    }
}

} // namespace
} // namespace app
