#pragma once

#include "palvex_pdf/conversion/pdf_to_docx_conversion_exception.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace channels {
class BinaryMessenger;
}

namespace app {

// Turns a PDF file into a new, editable Word file on the application side: each page becomes a
// fixed page with its artwork as a picture behind the text and every text line in a positioned
// text box of its own. PDFs without usable text go to the host's conversion with text
// recognition instead. The output must not exist yet: it is created exclusively and written
// directly, and it is either complete at the end or absent.
//
// Every failure of `convert` and `convertWithOcr` is a PdfToDocxConversionException with a fixed
// code; every buffer that held document content is wiped when the operation ends. `canContinue`
// is asked at fixed points; anything but true ends the operation with "cancelled".
class PdfToDocxConverter {
public:
    static constexpr char16_t channelName[] = u"corvilo/conversion";
    static constexpr qint64 kMaxSourceBytes = 67'108'864;
    static constexpr qint64 kMaxRecognizedBytes = 268'435'456;

    explicit PdfToDocxConverter(channels::BinaryMessenger& messenger) : messenger_(messenger) {}

    // Returns the absolute path of the published output.
    [[nodiscard]] QCoro::Task<QString> convert(QString sourcePath, QString outputPath, std::function<bool()> canContinue) const;
    // For a PDF whose conversion failed with "no_editable_text": the host recognises the text of
    // a private copy; "ocr_not_needed" when the PDF has editable text after all.
    [[nodiscard]] QCoro::Task<QString> convertWithOcr(QString sourcePath, QString outputPath, std::function<bool()> canContinue) const;
    // Asks the host to open a finished DOCX in the word processor. ArgumentError "Debe ser un
    // DOCX" for another extension, FileSystemException "No se encuentra el Word" when nothing is
    // there; the host's channel errors pass unchanged.
    [[nodiscard]] QCoro::Task<> openDocxInWord(QString sourcePath) const;

private:
    channels::BinaryMessenger& messenger_;
};

} // namespace app
