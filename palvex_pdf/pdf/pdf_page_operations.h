#pragma once

#include "palvex_pdf/pdf/pdf_page_selection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

namespace app {

// Rearranges whole pages between PDF files: joins whole documents, joins pages chosen from several
// documents, copies chosen pages into a new document, writes a document with its pages in a new
// order, and counts pages. Sources are never written; every result is a new file at an output
// path where nothing may exist yet, published through a partial file (PdfOutputFile) and
// returned as its path.
//
// Arguments are tested on the caller's thread; the reading, the work and the writing run in a
// background worker on copies of the arguments. Failures keep their kind: ArgumentError for
// arguments, FileSystemException (carrying the path) for sources and outputs, FormatException for
// files without pages or a result with the wrong page count, pdf::RangeError for page indices,
// UnsupportedError (Spanish text for the user) for documents whose document-level data the copy
// would lose; the engine's errors on damaged files pass unchanged.
class PdfPageOperations {
public:
    // Test seam: runs in the worker after the work and right before the result is published.
    using BeforePublish = std::function<void(const QString& outputPath)>;

    PdfPageOperations() = default;
    explicit PdfPageOperations(BeforePublish beforePublish) : beforePublish_(std::move(beforePublish)) {}

    // All pages of every source, source after source. The first source is kept whole and the
    // others' pages imported into it, so only the imported ones are checked for data they lose.
    [[nodiscard]] QCoro::Task<QString> merge(QStringList sourcePaths, QString outputPath) const;
    // One page per selection, in the order of the list; a page may be chosen more than once.
    [[nodiscard]] QCoro::Task<QString> mergeSelectedPages(QList<PdfPageSelection> pages, QString outputPath) const;
    // The chosen pages, distinct, in the order given, in a new document.
    [[nodiscard]] QCoro::Task<QString> extract(QString sourcePath, QList<qint64> pageIndices, QString outputPath) const;
    // Page k of the output is the source page at position k of `pageOrder`, which must hold every
    // page index once.
    [[nodiscard]] QCoro::Task<QString> reorder(QString sourcePath, QList<qint64> pageOrder, QString outputPath) const;
    [[nodiscard]] QCoro::Task<qint64> pageCount(QString sourcePath) const;

private:
    BeforePublish beforePublish_;
};

} // namespace app
