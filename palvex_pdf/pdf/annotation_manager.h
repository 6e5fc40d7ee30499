#pragma once

#include <pdf_document/pdf_rect.h>

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace app {

// One annotation of a document as the reader's annotation list shows it.
struct PdfAnnotationInfo {
    // Zero-based.
    qint64 pageIndex = 0;
    // Position in the page's annotation list: what the changing operations take.
    qint64 annotationIndex = 0;
    // "Text", "Highlight", "Ink", "Link", "Widget" ...; empty when /Subtype is not a name.
    QString subtype;
    // /Contents when it is a string.
    std::optional<QString> contents;
    // Default user space of the page.
    pdf::PdfRect rect;
    pdf::PdfRect cropBox;
    bool readOnly = false;
    bool locked = false;
    bool lockedContents = false;

    // The kinds this application writes itself, and so the only ones it changes.
    [[nodiscard]] bool isSupported() const;
    [[nodiscard]] bool canEditNote() const;
    // Moving follows the same rule as removing.
    [[nodiscard]] bool canRemove() const;

    friend bool operator==(const PdfAnnotationInfo&, const PdfAnnotationInfo&) = default;
};

// Lists the annotations of a document, and moves, re-words or removes one highlight, sticky note
// or ink drawing by writing a new copy of the file. The source is never written; the copy is the
// source followed by one incremental update, published as a new file at an output path where
// nothing may exist yet, and returned as its path.
//
// Only what the annotation's flags allow is done: ReadOnly blocks every change, Locked blocks
// moving and removing, LockedContents blocks re-wording alone. Listing runs wholly in a background
// worker on copied inputs. The changes do their PDF work on the caller's thread; reading the source
// and publishing the copy run in a background worker.
//
// Failures keep their kind: ArgumentError for arguments, FileSystemException (with the path) for
// sources and outputs, FormatException for files without pages, pdf::RangeError for indices and
// for a move off the page, UnsupportedError for kinds it does not change, StateError for flags
// that forbid the change; the engine's errors on damaged files pass unchanged.
class PdfAnnotationManager {
public:
    // Page after page, each page's annotations in their order.
    [[nodiscard]] QCoro::Task<QList<PdfAnnotationInfo>> list(QString sourcePath) const;
    // (x, y) is the new top-left corner, measured from the lower-left corner of the page's crop
    // box; the annotation must stay whole inside the crop box.
    [[nodiscard]] QCoro::Task<QString> move(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex,
                                            double x, double y) const;
    // The note's text, kept as given (not trimmed); blank text is refused.
    [[nodiscard]] QCoro::Task<QString> updateNote(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex,
                                                  QString text) const;
    // The annotation and its pop-up leave the page.
    [[nodiscard]] QCoro::Task<QString> remove(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex) const;
};

} // namespace app
