/*
 * Builds the conversion errors and their Spanish texts. The named factories and the public
 * one-argument constructor all end in one private constructor, which stores the kind with its
 * values and then renders the text once for what(). Two text slots and two number slots serve all
 * kinds, so what a slot means depends on the kind. Domains, numbers and reason codes are stored
 * but left out of the text; the diagnostic map reads them through the accessors.
 */
#include "conversion/office_to_pdf_error.h"

namespace host {

// what_ comes last because description() reads the kind and both texts. The class must keep
// declaring it after them, or the text would be built from members not yet initialised.
OfficeToPdfError::OfficeToPdfError(Case kind, QString text, QString secondText, std::optional<std::int64_t> code,
                                   std::optional<std::int64_t> secondCode)
    : kind_(kind), text_(std::move(text)), secondText_(std::move(secondText)), code_(code), secondCode_(secondCode),
      what_(description().toStdString())
{
}

// Meant for kinds whose text needs no value, such as cleanupFailed. With applicationMissing it
// would leave a gap where the program name belongs.
OfficeToPdfError::OfficeToPdfError(Case kind) : OfficeToPdfError(kind, {}, {}, std::nullopt, std::nullopt) {}

OfficeToPdfError OfficeToPdfError::applicationMissing(const QString& programName)
{
    return {Case::applicationMissing, programName, {}, std::nullopt, std::nullopt};
}

OfficeToPdfError OfficeToPdfError::scriptFailed(const QString& message)
{
    return {Case::scriptFailed, message, {}, std::nullopt, std::nullopt};
}

OfficeToPdfError OfficeToPdfError::libreOfficeFailed(const QString& message)
{
    return {Case::libreOfficeFailed, message, {}, std::nullopt, std::nullopt};
}

// Both arguments are finished descriptions, set in parentheses inside one sentence, the Office one
// first.
OfficeToPdfError OfficeToPdfError::allConvertersFailed(const QString& officeDescription,
                                                       const QString& libreOfficeDescription)
{
    return {Case::allConvertersFailed, officeDescription, libreOfficeDescription, std::nullopt, std::nullopt};
}

OfficeToPdfError OfficeToPdfError::libreOfficeRunFailed(const QString& domain, std::int64_t code)
{
    return {Case::libreOfficeRunFailed, domain, {}, code, std::nullopt};
}

// A signal end is told apart only by the reason: status 9 with reason 2 is signal 9, while status
// 9 with reason 1 is an exit code.
OfficeToPdfError OfficeToPdfError::libreOfficeProcessExit(std::int32_t status, int reason)
{
    return {Case::libreOfficeProcessExit, {}, {}, status, reason};
}

// The code does not show in the description; it becomes the category of the diagnostic map, so it
// has to be a fixed code without paths.
OfficeToPdfError OfficeToPdfError::libreOfficeNoPdf(const QString& reasonCode)
{
    return {Case::libreOfficeNoPdf, reasonCode, {}, std::nullopt, std::nullopt};
}

// An absent number stays absent and is not turned into 0, which the diagnostic relies on to leave
// its key out.
OfficeToPdfError OfficeToPdfError::wordNativeFailure(std::optional<std::int64_t> scriptErrorNumber)
{
    return {Case::wordNativeFailure, {}, {}, scriptErrorNumber, std::nullopt};
}

OfficeToPdfError OfficeToPdfError::wordOpenFailure(const QString& domain, std::int64_t code)
{
    return {Case::wordOpenFailure, domain, {}, code, std::nullopt};
}

// Runs inside the constructor, before what_ exists, so it may use only the kind and the two texts.
// For applicationMissing with "LibreOffice" it gives "Para convertir este documento, instala
// LibreOffice en este equipo."
QString OfficeToPdfError::description() const
{
    switch (kind_) {
    case Case::applicationMissing:
        return QStringLiteral("Para convertir este documento, instala ") + text_ + QStringLiteral(" en este equipo.");
    case Case::scriptFailed:
        return QStringLiteral("No se pudo exportar el PDF con Microsoft Office: ") + text_;
    case Case::libreOfficeFailed:
        return QStringLiteral("No se pudo exportar el PDF con LibreOffice: ") + text_;
    case Case::allConvertersFailed:
        return QStringLiteral("Falló la conversión con Microsoft Office (") + text_ + QStringLiteral(") y LibreOffice (") +
               secondText_ + QStringLiteral(").");
    case Case::libreOfficeRunFailed:
        return QStringLiteral("No se pudo iniciar LibreOffice para preparar la vista previa.");
    case Case::libreOfficeProcessExit:
        return QStringLiteral("LibreOffice terminó antes de preparar la vista previa.");
    // A missing PDF and an invalid one read the same to the user; kind() and the diagnostic
    // category still tell them apart.
    case Case::libreOfficeNoPdf:
    case Case::libreOfficeInvalidPdf:
        return QStringLiteral("LibreOffice no generó una vista previa PDF válida.");
    case Case::wordNativeFailure:
        return QStringLiteral("Microsoft Word no pudo preparar la vista previa.");
    case Case::wordOpenFailure:
        return QStringLiteral("No se pudo abrir el documento temporal en Microsoft Word.");
    case Case::invalidPaths:
        return QStringLiteral("Selecciona un DOCX, XLSX o PPTX y una ruta de salida PDF válida.");
    case Case::sourceMissing:
        return QStringLiteral("No se encuentra el documento de origen.");
    case Case::outputExists:
        return QStringLiteral("Ya existe un archivo en la ruta de salida.");
    case Case::outputDirectoryMissing:
        return QStringLiteral("No se encuentra la carpeta de destino.");
    case Case::outputMissing:
        return QStringLiteral("Microsoft Office no generó el PDF.");
    case Case::cleanupFailed:
        return QStringLiteral("No se pudieron retirar los archivos temporales de la conversión.");
    case Case::libreOfficeTimedOut:
        return QStringLiteral("LibreOffice tardó demasiado en preparar la vista previa.");
    case Case::wordOpenTimeout:
        return QStringLiteral("Microsoft Word tardó demasiado en abrir el documento temporal.");
    }
    // Reached only if kind_ holds a value outside the enumerators, as every listed case returns
    // above.
    return {};
}

} // namespace host
