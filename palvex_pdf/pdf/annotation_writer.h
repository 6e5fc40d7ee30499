#pragma once

#include <pdf_document/pdf_geometry.h>
#include <pdf_document/pdf_rect.h>

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <variant>
#include <vector>

// Marks are placed in PDF points of the page's unrotated frame, measured from the lower-left
// corner of its crop box, y upwards; the writer adds the crop box's origin.
namespace app {

// One highlight over the rectangles (one per line of text), with the highlighted text as its
// contents when there is one.
struct PdfHighlightMark {
    qint64 pageIndex = 0;
    std::vector<pdf::PdfRect> rects;
    std::optional<QString> text;
};

// A sticky note whose 20 × 20 icon has its top-left corner at (x, y).
struct PdfNoteMark {
    qint64 pageIndex = 0;
    double x = 0;
    double y = 0;
    QString text;
};

// A hand-drawn signature: one ink path per stroke.
struct PdfVisualSignatureMark {
    qint64 pageIndex = 0;
    std::vector<std::vector<pdf::PdfPoint>> strokes;
};

using PdfAnnotationMark = std::variant<PdfHighlightMark, PdfNoteMark, PdfVisualSignatureMark>;

// Writes a new copy of a PDF with highlights, sticky notes and drawn signatures added: the source
// followed by one incremental update holding every mark. All marks are checked and applied in one
// editor before anything is written, so a call adds all of them or none. The copy is published
// through an exclusively created partial file and a rename that never replaces anything at the
// destination (PdfOutputFile), and its path returned.
//
// The PDF work runs on the caller's thread; reading the source and publishing the copy run in a
// background worker. Failures: ArgumentError for empty or malformed marks (named "marks",
// "quads", "note" or "signature"), pdf::RangeError for a page outside the document,
// FileSystemException (with the path) for a missing source or an existing destination; the
// engine's errors pass unchanged.
class PdfAnnotationWriter {
public:
    [[nodiscard]] QCoro::Task<QString> createCopy(QString sourcePath, QString destinationPath, QList<PdfAnnotationMark> marks) const;

    [[nodiscard]] QCoro::Task<QString> addInk(QString sourcePath, QString outputPath, qint64 pageIndex,
                                              std::vector<std::vector<pdf::PdfPoint>> strokes) const;
    [[nodiscard]] QCoro::Task<QString> addNote(QString sourcePath, QString outputPath, qint64 pageIndex, QString text, double x,
                                               double y) const;
    [[nodiscard]] QCoro::Task<QString> addHighlight(QString sourcePath, QString outputPath, qint64 pageIndex,
                                                    std::vector<pdf::PdfRect> rects, std::optional<QString> text) const;
};

} // namespace app
