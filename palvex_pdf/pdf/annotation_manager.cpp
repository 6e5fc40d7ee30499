/*
 * Lists the annotations of a PDF and changes a single one in a new copy of the file. Each change
 * packs its own checks and its editor call into an `Edit` and passes it to `editCopy`, which reads
 * the source, finds the annotation by page and position, runs the edit, verifies the saved bytes
 * and publishes them. Listing walks the same per-page lists, so its indices are what the changes
 * take. An index is a position, not an identity, and fits only the file it was listed from.
 */
#include "palvex_pdf/pdf/annotation_manager.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"

#include <pdf_cos/cos_document.h>
#include <pdf_cos/cos_exceptions.h>
#include <pdf_cos/cos_object.h>
#include <pdf_document/pdf_annotation.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace app {
namespace {
// Helpers of this file only; the folder is compiled in batches, so they live apart by name.
namespace annotmgr {

enum class Action { move, editContents, remove };

QString actionText(Action action)
{
    switch (action) {
    case Action::move:
        return QStringLiteral("move");
    case Action::editContents:
        return QStringLiteral("edit contents");
    case Action::remove:
        return QStringLiteral("remove");
    }
    // Each enumerator returns above; this only gives a value outside the enum an empty word in the
    // message.
    return {};
}

// The offered actions and the checks before an edit both ask here, so a kind added to this line
// becomes changeable in both at once.
bool isChangeableKind(const QString& subtype)
{
    return subtype == QLatin1String("Highlight") || subtype == QLatin1String("Text") || subtype == QLatin1String("Ink");
}

// The same rule the list offers its actions by, so an offered action is never refused.
void requireEditable(const pdf::PdfAnnotation& annotation, Action action)
{
    const QString subtype = QString::fromStdString(annotation.subtype());
    // The kind comes before the flags: a locked link is reported as an unsupported kind, not as
    // locked.
    if (!isChangeableKind(subtype)) {
        throw UnsupportedError(QStringLiteral("Cannot %1 %2 annotations").arg(actionText(action), subtype));
    }
    const std::int64_t flags = annotation.flags();
    // One set bit of the mask is enough to refuse. An annotation with only Locked set can still be
    // re-worded, because the mask for editContents holds ReadOnly and LockedContents.
    const std::int64_t blocking =
        pdf::PdfAnnotation::kReadOnly | (action == Action::editContents ? pdf::PdfAnnotation::kLockedContents : pdf::PdfAnnotation::kLocked);
    if ((flags & blocking) != 0) {
        throw StateError(QStringLiteral("This annotation is locked for %1").arg(actionText(action)));
    }
}

std::optional<QString> contentsOf(pdf::PdfDocument& document, const pdf::PdfAnnotation& annotation)
{
    // An entry that does not resolve to a string gives nullopt, while an empty string stays an
    // empty text, so a caller can tell the two apart.
    const auto text = pdf::cosCast<pdf::CosString>(document.cos().resolve(annotation.dictionary()->get("Contents")));
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdString(text->text());
}

PdfAnnotationInfo infoOf(pdf::PdfDocument& document, std::int64_t pageIndex, std::int64_t annotationIndex,
                         const pdf::PdfAnnotation& annotation, const pdf::PdfRect& cropBox)
{
    const std::int64_t flags = annotation.flags();
    return PdfAnnotationInfo{
        .pageIndex = pageIndex,
        .annotationIndex = annotationIndex,
        .subtype = QString::fromStdString(annotation.subtype()),
        .contents = contentsOf(document, annotation),
        .rect = annotation.rect(),
        .cropBox = cropBox,
        .readOnly = (flags & pdf::PdfAnnotation::kReadOnly) != 0,
        .locked = (flags & pdf::PdfAnnotation::kLocked) != 0,
        .lockedContents = (flags & pdf::PdfAnnotation::kLockedContents) != 0,
    };
}

// The output is tested before the source is read, as the page operations do.
pdf::CosBytes readForEdit(QString outputPath, QString sourcePath)
{
    operation_frame::requireNewDestination(outputPath);
    return operation_frame::readSourcePdf(sourcePath);
}

// Shares the saved bytes with the caller instead of copying a whole PDF into the worker.
QString publishCopy(QString outputPath, std::shared_ptr<const pdf::Bytes> bytes)
{
    return operation_frame::saveNewFile(outputPath, *bytes);
}

// Borrows the annotation from the page list that `editCopy` holds open, so an edit must use it
// during the call and not keep it.
struct Target {
    std::int64_t pageIndex;
    const pdf::PdfAnnotation& annotation;
    pdf::PdfRect cropBox;
};

using Edit = std::function<void(pdf::PdfEditor&, const Target&)>;

void checkIndex(std::int64_t index, std::int64_t length, const char* name)
{
    // With a length of 3 the indices 0, 1 and 2 pass; with a length of 0 none does, which covers a
    // page without annotations.
    if (index < 0 || index >= length) {
        throw pdf::RangeError::index(index, length, name);
    }
}

// Runs on the caller's thread between the two file steps, which run in a worker.
QCoro::Task<QString> editCopy(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex, Edit edit)
{
    // Comes before the first worker call, so an unusable output path costs no file access to the
    // source.
    operation_frame::requireOutputPath(outputPath);
    QCoro::Task<pdf::CosBytes> reading = runInBackground(&readForEdit, outputPath, sourcePath);
    const pdf::CosBytes source = co_await std::move(reading);

    // Lives outside the block below, because the bytes must outlast the document and the editor,
    // which are released before the wait for the file write.
    auto saved = std::make_shared<pdf::Bytes>();
    {
        const auto document = operation_frame::openWithPages(source);
        // Taken before the edit, as the figure the saved copy is compared with.
        const std::int64_t pageCount = document->pageCount();
        checkIndex(pageIndex, pageCount, "pageIndex");
        const auto page = document->page(pageIndex);
        const auto annotations = page->annotations();
        checkIndex(annotationIndex, static_cast<std::int64_t>(annotations->size()), "annotationIndex");
        pdf::PdfEditor editor(document);
        edit(editor, Target{pageIndex, *annotations->at(static_cast<std::size_t>(annotationIndex)), page->cropBox()});
        *saved = editor.save();
        // Reopens the result through a view without an owner; `saved` outlives it. The test runs
        // before publishing, so a copy that cannot be opened or has lost pages never reaches the
        // output path.
        if (operation_frame::openWithPages(pdf::CosBytes({}, pdf::ByteView(*saved)))->pageCount() != pageCount) {
            throw FormatException(QStringLiteral("Saved PDF has a different page count"));
        }
    }
    QCoro::Task<QString> publishing = runInBackground(&publishCopy, outputPath, std::shared_ptr<const pdf::Bytes>(std::move(saved)));
    co_return co_await std::move(publishing);
}

QList<PdfAnnotationInfo> listOf(const pdf::CosBytes& source)
{
    const auto document = operation_frame::openWithPages(source);
    QList<PdfAnnotationInfo> infos;
    const std::int64_t pageCount = document->pageCount();
    for (std::int64_t pageIndex = 0; pageIndex < pageCount; ++pageIndex) {
        const auto page = document->page(pageIndex);
        const pdf::PdfRect cropBox = page->cropBox();
        const auto annotations = page->annotations();
        // Nothing is filtered out: kinds that cannot be changed are listed too, each with its
        // position in the page's full list, which is the position `editCopy` looks up.
        for (std::size_t i = 0; i < annotations->size(); ++i) {
            infos.append(infoOf(*document, pageIndex, static_cast<std::int64_t>(i), *annotations->at(i), cropBox));
        }
    }
    return infos;
}

QList<PdfAnnotationInfo> readAndList(const QString& sourcePath)
{
    return listOf(operation_frame::readSourcePdf(sourcePath));
}

} // namespace annotmgr
} // namespace

bool PdfAnnotationInfo::isSupported() const { return annotmgr::isChangeableKind(subtype); }

// Mirrors what `updateNote` enforces, subtype first and then ReadOnly or LockedContents. Locked
// alone does not matter here. The two must change together, or the list offers an action that then
// fails.
bool PdfAnnotationInfo::canEditNote() const { return subtype == QLatin1String("Text") && !readOnly && !lockedContents; }

// Matches `requireEditable` for both move and remove, which share the Locked bit.
bool PdfAnnotationInfo::canRemove() const { return isSupported() && !readOnly && !locked; }

QCoro::Task<QList<PdfAnnotationInfo>> PdfAnnotationManager::list(QString sourcePath) const
{
    // Reading and parsing both happen in the worker: a long document must not stall the screen
    // that asked (the reader lists on a tap).
    QCoro::Task<QList<PdfAnnotationInfo>> listing = runInBackground(&annotmgr::readAndList, sourcePath);
    co_return co_await std::move(listing);
}

QCoro::Task<QString> PdfAnnotationManager::move(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex,
                                                double x, double y) const
{
    // NaN has to be caught here, since it makes each comparison in the bounds test below false and
    // would slip through as a valid position. When both values are bad, x is the one reported.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        throw ArgumentError(std::isfinite(x) ? QStringLiteral("y") : QStringLiteral("x"),
                            QStringLiteral("x and y must be finite PDF coordinates"),
                            QString::number(std::isfinite(x) ? y : x));
    }
    annotmgr::Edit edit = [x, y](pdf::PdfEditor& editor, const annotmgr::Target& target) {
        annotmgr::requireEditable(target.annotation, annotmgr::Action::move);
        const pdf::PdfRect& rect = target.annotation.rect();
        const pdf::PdfRect& crop = target.cropBox;
        // From crop-box coordinates to page coordinates: with a crop box starting at (10, 20), the
        // point (50, 700) becomes left 60 and top 720.
        const double left = crop.left + x;
        const double top = crop.bottom + y;
        // Touching an edge is allowed. An annotation wider or higher than the crop box fits
        // nowhere, so each move of it is refused.
        if (left < crop.left || left + rect.width() > crop.right || top > crop.top || top - rect.height() < crop.bottom) {
            throw pdf::RangeError({}, "Annotation must stay inside the page crop box");
        }
        // The editor takes a distance, not a position: from left 100 and top 500 to left 60 and
        // top 720 is (-40, +220).
        editor.moveAnnotation(target.pageIndex, target.annotation, left - rect.left, top - rect.top);
    };
    QCoro::Task<QString> work = annotmgr::editCopy(sourcePath, outputPath, pageIndex, annotationIndex, std::move(edit));
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfAnnotationManager::updateNote(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex,
                                                      QString text) const
{
    // Refused before the source is read.
    if (operation_frame::isBlank(text)) {
        throw ArgumentError(QStringLiteral("text"), QStringLiteral("must not be empty"), text);
    }
    annotmgr::Edit edit = [utf8 = text.toStdString()](pdf::PdfEditor& editor, const annotmgr::Target& target) {
        // `requireEditable` alone would let highlights and ink through, because they are
        // changeable kinds too; only this test limits re-wording to notes.
        if (target.annotation.subtype() != "Text") {
            throw UnsupportedError(QStringLiteral("Only Text notes can change their contents"));
        }
        annotmgr::requireEditable(target.annotation, annotmgr::Action::editContents);
        editor.setAnnotationContents(target.pageIndex, target.annotation, utf8);
    };
    QCoro::Task<QString> work = annotmgr::editCopy(sourcePath, outputPath, pageIndex, annotationIndex, std::move(edit));
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfAnnotationManager::remove(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 annotationIndex) const
{
    annotmgr::Edit edit = [](pdf::PdfEditor& editor, const annotmgr::Target& target) {
        // A throw in here leaves `editCopy` before it saves, so a refused removal creates no
        // output file.
        annotmgr::requireEditable(target.annotation, annotmgr::Action::remove);
        editor.removeAnnotation(target.pageIndex, target.annotation);
    };
    QCoro::Task<QString> work = annotmgr::editCopy(sourcePath, outputPath, pageIndex, annotationIndex, std::move(edit));
    co_return co_await std::move(work);
}

} // namespace app
