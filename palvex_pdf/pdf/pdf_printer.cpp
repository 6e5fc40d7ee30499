/*
 * Runs a print as a chain of coroutines: the caller's bytes are copied, laid out on A4 sheets
 * unless they already are, and sent to the host with a safe file name as the job name. Shared
 * pointers in the coroutines keep the copy and the sheet alive across the waits. The messenger is
 * held by reference and has to outlive every print in progress.
 */
#include "palvex_pdf/pdf/pdf_printer.h"

#include "palvex_pdf/pdf/a4_print_sheet.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"
#include "palvex_pdf/platform/host_call.h"

#include <memory>

namespace app {
namespace {

QCoro::Task<bool> send(channels::BinaryMessenger& messenger, std::shared_ptr<const SecureBytes> sheet, QString jobName)
{
    channels::EncodableValue arguments =
        channels::makeMap({{QStringLiteral("name"), std::move(jobName)}, {QStringLiteral("bytes"), channelBytes(*sheet)}});
    QCoro::Task<bool> call = invokeHostForBool(messenger, QString::fromUtf16(PdfPrinter::channelName),
                                               QStringLiteral("printPdf"), std::move(arguments));
    co_return co_await std::move(call);
}

QCoro::Task<bool> printCopy(channels::BinaryMessenger& messenger, PdfPrinter::PrepareA4 prepareA4,
                            std::shared_ptr<SecureBytes> copy, bool landscape, QString name, bool alreadyA4)
{
    // SecureBytes wipes the copy and the sheet when they go, on success and on failure.
    std::shared_ptr<const SecureBytes> sheet = copy;
    if (!alreadyA4) {
        // The layout gets the copy by reference, which stays valid during the wait because this
        // coroutine holds it.
        QCoro::Task<SecureBytes> prepare = prepareA4(*copy, landscape);
        sheet = std::make_shared<const SecureBytes>(co_await std::move(prepare));
    }
    QCoro::Task<bool> call = send(messenger, sheet, safePdfFilename(name));
    co_return co_await std::move(call);
}

} // namespace

PdfPrinter::PdfPrinter(channels::BinaryMessenger& messenger, PrepareA4 prepareA4)
    : messenger_(messenger), prepareA4_(std::move(prepareA4))
{
}

PdfPrinter::PdfPrinter(channels::BinaryMessenger& messenger)
    : PdfPrinter(messenger, [](const SecureBytes& bytes, bool landscape) { return A4PrintSheet::build(bytes.view(), landscape); })
{
}

// Not a coroutine itself, so the view is read only during the call and the caller may free the
// buffer once it returns. The layout function is handed over by value, so the running print does
// not depend on this object.
QCoro::Task<bool> PdfPrinter::print(QByteArrayView bytes, bool landscape, QString name, bool alreadyA4) const
{
    // The private copy is made here, before the coroutine starts.
    return printCopy(messenger_, prepareA4_, std::make_shared<SecureBytes>(bytes), landscape, std::move(name), alreadyA4);
}

} // namespace app
