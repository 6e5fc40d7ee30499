#pragma once

#include <pdf_document/image.h>

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

namespace app {

// How `pdfToImagesZip` encodes each page: the encoder and the entries' extension.
enum class PdfRasterFormat { png, jpeg };

// Pictures into a PDF and a PDF into pictures, each into a new output file the caller names:
// published through a partial file beside the output that exists from before the work starts
// until the rename, and is removed on every failure. Failures keep their kind: ArgumentError for
// arguments, FileSystemException (with the path) for missing sources and taken outputs,
// FormatException for pictures and pages that cannot be read; the engine's and the image
// codec's own errors pass unchanged.
class ImagePdfConverter {
public:
    static constexpr char16_t outputExistsMessage[] = u"El archivo de destino ya existe; elige otro nombre";
    // A rendered page may have at most this many pixels a side and in all.
    static constexpr int kMaxPageSide = 15'000;
    static constexpr qint64 kMaxPagePixels = 25'000'000;
    // The pages of one TIFF may have at most this many pixels together (some hundred scanned
    // pages): a small file can declare thousands of large pages that each decode.
    static constexpr qint64 kMaxTiffPixels = 1'000'000'000;

    // One page per picture, in order, each as large as the picture at `dpi`. JPEG files are
    // embedded as they are unless their EXIF orientation turns them (then upright, re-encoded at
    // quality 95); PNG files are embedded; each page of a TIFF file becomes a page of its own.
    // Returns the output path.
    [[nodiscard]] QCoro::Task<QString> imagesToPdf(QStringList imagePaths, QString outputPath, double dpi = 150) const;

    // Every page drawn on white at `scale` pixels a point into a ZIP of stored entries named
    // "pagina-NNN.png" or ".jpg", the number at least three digits and as many as the page count
    // has. Pages are drawn and encoded one at a time, each written out before the next starts.
    // Returns the output path.
    [[nodiscard]] QCoro::Task<QString> pdfToImagesZip(QString sourcePath, QString outputPath, PdfRasterFormat format,
                                                      double scale = 2.0) const;

    // What `imagesToPdf` embeds for one picture file's bytes: the JPEG or PNG, or every page of a
    // TIFF; `name` names the file in the failures.
    [[nodiscard]] static std::vector<pdf::PdfEmbeddableImage> picturesOf(const QByteArray& bytes, const QString& name);

    // The entry name of 1-based page `page` of `pageCount`.
    [[nodiscard]] static QString entryName(qint64 page, qint64 pageCount, PdfRasterFormat format);
};

} // namespace app
