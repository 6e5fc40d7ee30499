#pragma once

#include "palvex_pdf/core/errors.h"

#include <cerrno>

namespace app {

// A copy was aimed at the PDF it copies, or into a folder whose files the application owns (the
// library's stored files, the private temporary folder).
class PdfExportTargetRefusedException : public FileSystemException {
public:
    explicit PdfExportTargetRefusedException(QString path)
        : FileSystemException(QStringLiteral("Selecciona una ubicación diferente al PDF original"), std::move(path), EEXIST)
    {
    }
};

} // namespace app
