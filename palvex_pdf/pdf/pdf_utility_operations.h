#pragma once

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace pdf {
class PdfEditor;
}

namespace app {

// What a compression wrote: the source's length as the optimiser read it and the output's. The
// output is a copy of the source when nothing got smaller, so the second never exceeds the first;
// equal sizes mean "no gain".
struct PdfCompressionCopy {
    qint64 sourceSize = 0;
    qint64 optimizedSize = 0;
};

// The reader's rotate, watermark and compress tools. Each tests its arguments on the caller's
// thread, copies them, and reads, edits and writes in a background worker. The source is never
// written; the output is a new file published through a partial file created exclusively beside
// it and renamed into place without replacing anything, and it is tested only after the work:
// a taken path fails then with FileSystemException "Elegí un archivo de destino nuevo", and one
// taken while the output was being written with "El destino ya existe". Nothing is left behind by
// a failure.
//
// Failures keep their kind, with the user's texts: ArgumentError (no name) for arguments and for
// a page list the document cannot serve, pdf::RangeError "pageIndices" for an index beyond the
// pages, FileSystemException "No se encuentra el PDF" for a missing source, UnsupportedError for a
// digitally signed document, FormatException "El PDF no contiene páginas." when compressing an
// empty document; the engine's and the optimiser's own errors pass unchanged.
class PdfUtilityOperations {
public:
    // Watermark constants.
    static constexpr std::uint32_t watermarkColor = 0x4A5060;
    static constexpr double watermarkOpacity = 0.22;
    static constexpr int watermarkMaxLength = 40;

    // Test seam: runs in the worker after the work and right before the output is published.
    using BeforePublish = std::function<void(const QString& outputPath)>;

    PdfUtilityOperations() = default;
    explicit PdfUtilityOperations(BeforePublish beforePublish) : beforePublish_(std::move(beforePublish)) {}

    // Turns each chosen page once by `degrees`, a multiple of 90 that is not one of 360 (450 and
    // -90 are accepted and turn as 90 and 270 do). Returns the output path.
    [[nodiscard]] QCoro::Task<QString> rotate(QString sourcePath, QString outputPath, QList<qint64> pageIndices, int degrees) const;
    // One centred, translucent text box of the trimmed text on every page, 1 to 40 code points on
    // one line. Returns the output path.
    [[nodiscard]] QCoro::Task<QString> watermark(QString sourcePath, QString outputPath, QString text) const;
    // A smaller rewrite of the document, or a copy of it when nothing helps; `strong` reduces images
    // to 150 dpi and re-encodes colour ones as JPEG at quality 75.
    [[nodiscard]] QCoro::Task<PdfCompressionCopy> compress(QString sourcePath, QString outputPath, bool strong) const;

    // The watermark of the already trimmed and checked text drawn on every page of the editor's
    // document; the vault editor draws its watermark in memory with it.
    static void stampWatermark(pdf::PdfEditor& editor, const QString& text);

private:
    BeforePublish beforePublish_;
};

} // namespace app
