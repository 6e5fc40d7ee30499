#pragma once

#include <palvex_pdf/core/secure_bytes.h>

#include <QString>

#include <memory>

namespace pdf {
class PdfDocument;
} // namespace pdf

namespace host {

// The PDF at the path, read whole into memory that is wiped when the document goes (a mapping
// would turn a file cut short meanwhile by another program into a crash). Failures pass unchanged:
// the file's (app::FileSystemException; only regular files are read) and the engine's (damaged
// beyond repair, locked by a password, an encryption it does not read).
[[nodiscard]] std::shared_ptr<pdf::PdfDocument> openPdfFile(const QString& path);
// The same over bytes already read; the document keeps them alive (QtPdf may read them as well).
[[nodiscard]] std::shared_ptr<pdf::PdfDocument> openPdfBytes(const std::shared_ptr<const app::SecureBytes>& bytes);

// Whether the file is a usable PDF: it starts with "%PDF-", our engine opens it without a
// password, and it has at least one page. The file is closed on every path.
bool validPdf(const QString& path);

} // namespace host
