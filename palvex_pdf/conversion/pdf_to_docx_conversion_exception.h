#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// A failure of the application-side PDF-to-DOCX conversion, identified by a stable code such as
// "no_editable_text", "source_too_large" or "cancelled"; screens turn the code into a message.
class PdfToDocxConversionException : public AppException {
public:
    explicit PdfToDocxConversionException(QString code, const QString& message = {})
        : AppException(message.isEmpty() ? QStringLiteral("PDF to DOCX conversion failed: ") + code : message),
          code_(std::move(code))
    {
    }
    [[nodiscard]] const QString& code() const { return code_; }

private:
    QString code_;
};

} // namespace app
