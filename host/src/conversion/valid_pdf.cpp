#include "conversion/valid_pdf.h"

#include <palvex_pdf/core/posix_file.h>
#include <palvex_pdf/core/secure_bytes.h>

#include <pdf_document/pdf_document.h>

#include <exception>

namespace host {

std::shared_ptr<pdf::PdfDocument> openPdfFile(const QString& path)
{
    return openPdfBytes(std::make_shared<const app::SecureBytes>(app::posix::readWholeSecure(path)));
}

std::shared_ptr<pdf::PdfDocument> openPdfBytes(const std::shared_ptr<const app::SecureBytes>& bytes)
{
    const pdf::ByteView view = bytes->span();
    return pdf::PdfDocument::open(pdf::CosBytes(bytes, view));
}

bool validPdf(const QString& path)
{
    try {
        if (app::posix::readPrefix(path, 5) != "%PDF-") {
            return false;
        }
        return openPdfFile(path)->pageCount() >= 1;
    } catch (const std::exception&) {
        // Unreadable, damaged beyond repair, locked by a password, or an encryption the engine
        // does not read.
        return false;
    }
}

} // namespace host
