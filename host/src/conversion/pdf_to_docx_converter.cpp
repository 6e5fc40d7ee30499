#include "conversion/pdf_to_docx_converter.h"

namespace host {

PdfToDocxConverter::ConversionError::ConversionError(Case kind) : kind_(kind), what_(description().toStdString()) {}

QString PdfToDocxConverter::ConversionError::description() const
{
    switch (kind_) {
    case Case::invalidPaths:
        return QStringLiteral("Las rutas de origen y destino deben ser distintas y terminar en .pdf y .docx.");
    case Case::unreadablePdf:
        return QStringLiteral("No se pudo abrir el PDF.");
    case Case::lockedPdf:
        return QStringLiteral("El PDF está protegido con contraseña.");
    case Case::noSelectableText:
        return QStringLiteral("No se pudo extraer ni reconocer texto en este PDF.");
    case Case::outputExists:
        return QStringLiteral("El archivo de destino ya existe.");
    case Case::pageRenderFailed:
        return QStringLiteral("No se pudo preparar una página del PDF para reconocer su texto.");
    case Case::imagePackagingFailed:
        return QStringLiteral("No se pudieron conservar las imágenes del PDF en Word.");
    }
    return {};
}

} // namespace host
