#pragma once

#include "palvex_pdf/conversion/image_pdf_converter.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace channels {
class BinaryMessenger;
}

namespace app {

// What a vault PDF converts into for a preview, in the order the editor offers them.
enum class VaultConversionFormat { pdfToWord, pdfToExcel, pdfToJpg, pdfToPng };

// The extension of a preview result, without the dot: "docx", "xlsx", "zip".
QString resultExtension(VaultConversionFormat format);

// Files that convert into one PDF for the vault.
enum class VaultInputConversionFormat { wordToPdf, excelToPdf, pptToPdf, jpgToPdf, pngToPdf, tiffToPdf };

// The extensions a format accepts, lower case and without the dot; the first one upper-cased is
// the picker's label.
QStringList acceptedExtensions(VaultInputConversionFormat format);
QString pickerLabel(VaultInputConversionFormat format);
// Office formats take exactly one file, picture formats one or more.
bool takesOneFile(VaultInputConversionFormat format);

// A conversion folder (or a left-over one) could not be removed: plaintext of the vault may
// still be on disk there.
class VaultConversionCleanupException : public AppException {
public:
    explicit VaultConversionCleanupException(QString path)
        : AppException(QStringLiteral("No se pudo borrar la copia temporal de la conversión: ") + path), path_(std::move(path))
    {
    }
    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
};

// Converts decrypted vault content through the application's file converters without letting it
// out of a private place: each conversion gets a folder of its own in the application's private
// temporary root ("pdf-velmora-vault-conversion-" and random characters, mode 0700 from its
// creation), the files written there are 0600 from their creation, the result comes back as
// bytes, and the folder is removed on every way out. Every operation asks its still-active
// callback before and after each step that waits, and stops with nothing (cleaning up) once the
// vault session is over. Several conversions may run at once; a process-wide register of the
// folders in use keeps the clean-up of left-overs at the start of each one away from the others.
class VaultPdfConversionService {
public:
    using IsStillActive = std::function<bool()>;

    // The converters, each from a source path to an output path that must not exist yet; they
    // return the output path.
    struct Converters {
        // Fails with PdfToDocxConversionException; "no_editable_text" sends the file to
        // `pdfToDocxWithOcr` on the same paths.
        std::function<QCoro::Task<QString>(QString source, QString output, std::function<bool()> canContinue)> pdfToDocx;
        std::function<QCoro::Task<QString>(QString source, QString output, std::function<bool()> canContinue)> pdfToDocxWithOcr;
        std::function<QCoro::Task<QString>(QString source, QString output)> pdfToXlsx;
        // Every page at scale 2 into a ZIP.
        std::function<QCoro::Task<QString>(QString source, QString output, PdfRasterFormat format)> pdfToImagesZip;
        std::function<QCoro::Task<QString>(QString source, QString output)> renderWordPreview;
        std::function<QCoro::Task<QString>(QString source, QString output)> officeToPdf;
        // One page per picture, in order, at 150 dpi.
        std::function<QCoro::Task<QString>(QStringList sources, QString output)> imagesToPdf;
    };

    static constexpr char16_t folderPrefix[] = u"pdf-velmora-vault-conversion-";

    explicit VaultPdfConversionService(Converters converters);
    // The application's converters, the host's on `messenger`.
    explicit VaultPdfConversionService(channels::BinaryMessenger& messenger);
    static Converters defaultConverters(channels::BinaryMessenger& messenger);

    // The vault PDF converted into `format`; nothing when the session ended on the way.
    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> convertForPreview(QByteArrayView bytes, IsStillActive isStillActive,
                                                                            VaultConversionFormat format) const;
    // A Word result rendered as a PDF for its preview. FormatException "No se pudo generar la
    // vista previa PDF." when what comes back is not a PDF.
    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> renderWordPreview(QByteArrayView bytes, IsStillActive isStillActive) const;
    // A preview result saved as a new file, mode 0600, at `path`, which must end in the format's
    // extension; nothing when the session ended on the way (then no file is left).
    [[nodiscard]] QCoro::Task<std::optional<QString>> savePreview(QByteArrayView bytes, IsStillActive isStillActive,
                                                                  VaultConversionFormat format, QString path) const;
    // Office files or pictures into the PDF bytes the vault then stores.
    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> convertInputToPdf(IsStillActive isStillActive, VaultInputConversionFormat format,
                                                                            QStringList paths) const;
    // Removes the conversion folders in the temporary directory that no conversion of this
    // process uses: what a crash left. The first that cannot be removed ends the clean-up with
    // VaultConversionCleanupException.
    [[nodiscard]] QCoro::Task<> cleanupStaleConversions() const;

private:
    using FolderWork = std::function<QCoro::Task<std::optional<SecureBytes>>(QString folder)>;
    using BufferConverter = std::function<QCoro::Task<QString>(QString source, QString output)>;

    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> inConversionFolder(IsStillActive isStillActive, FolderWork work) const;
    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> convertBuffer(QByteArrayView bytes, IsStillActive isStillActive,
                                                                        BufferConverter convert, QString sourceExtension,
                                                                        QString targetExtension, bool requirePdf) const;

    Converters converters_;
};

// The number of PDFs under each live vault folder, sub-folders included, for the vault browser.
QHash<QString, int> vaultFolderPdfCounts(const QList<VaultFolder>& folders, const QList<VaultDocument>& documents);

} // namespace app
