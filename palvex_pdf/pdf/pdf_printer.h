#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <functional>

namespace channels {
class BinaryMessenger;
}

namespace app {

// Sends a PDF to the host's one-sided A4 print service ("pdf_velmora/print_a4"), laid out on A4
// sheets first unless the caller already has them. Keeps no state between calls.
class PdfPrinter {
public:
    static constexpr char16_t channelName[] = u"pdf_velmora/print_a4";

    // Lays a PDF out on A4 sheets in the given orientation.
    using PrepareA4 = std::function<QCoro::Task<SecureBytes>(const SecureBytes& bytes, bool landscape)>;

    PdfPrinter(channels::BinaryMessenger& messenger, PrepareA4 prepareA4);
    // Laid out by A4PrintSheet.
    explicit PdfPrinter(channels::BinaryMessenger& messenger);

    // True when the host reports that the print ran, false when the user cancelled (or the host
    // gave no answer). The job is named by the safe file name of `name`. The printer's own copy of
    // the bytes and the sheet are zero-filled on every path; the caller's buffer is never touched,
    // also not when `alreadyA4` sends the copy as it is. Host errors and sheet failures pass on.
    [[nodiscard]] QCoro::Task<bool> print(QByteArrayView bytes, bool landscape, QString name, bool alreadyA4 = false) const;

private:
    channels::BinaryMessenger& messenger_;
    PrepareA4 prepareA4_;
};

} // namespace app
