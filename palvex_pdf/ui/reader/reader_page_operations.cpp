// The page operations of a reader tab: compress, watermark, rotate pages, reorder, combine (each a
// new library document opened in its own tab), split (two new library documents, opened in none)
// and rotating the current page (a staged edit of the tab). The tab's source is read, never
// written. Every temporary file goes when its operation ends, however it ends; what an operation
// derived under one account never lands in the library of the next one. A dialog or panel opens
// only over a tab that is shown (an initial tool of a tab that is not selected, or one that is
// going away, asks nothing).
#include "palvex_pdf/ui/reader/reader_document_page.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/pdf/page_range_parser.h"
#include "palvex_pdf/pdf/pdf_page_operations.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/pdf/pdf_utility_operations.h"
#include "palvex_pdf/platform/temporary_output_path.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/reader/reader_file_work.h"
#include "palvex_pdf/ui/reader/reader_page_dialogs.h"

#include <QFile>
#include <QSet>

#include <numeric>

namespace app {

namespace {

// Picks the progress text from the same suffix that goes into the copy's file name, so the strings
// here must match those the operations pass. A suffix without an entry gets the general text, as
// "unido" from combining does.
QString pageCopyProgressKey(const QString& suffix)
{
    if (suffix == QStringLiteral("comprimido")) {
        return QStringLiteral("reader.compressingPdf");
    }
    if (suffix == QStringLiteral("marca-de-agua")) {
        return QStringLiteral("reader.addingWatermark");
    }
    if (suffix == QStringLiteral("girado")) {
        return QStringLiteral("reader.rotatingPages");
    }
    if (suffix == QStringLiteral("ordenado")) {
        return QStringLiteral("reader.reorderingPages");
    }
    return QStringLiteral("reader.savingPdfCopy");
}

// Covers `from` up to but not including `to`: 0 and 3 give 0, 1, 2. Equal bounds give an empty
// list; `to` must not be below `from`, since the difference is the list's size.
QList<qint64> pageIndexRange(qint64 from, qint64 to)
{
    QList<qint64> indices(to - from);
    std::iota(indices.begin(), indices.end(), from);
    return indices;
}

// Each a coroutine of its own, so nothing it uses lives in a lambda's captures.
QCoro::Task<> writeReorderedCopy(QString source, QList<qint64> order, QString output)
{
    // `operations` is a local of this coroutine, so it stays alive in the coroutine's frame until
    // the awaited writing is over. The helpers below follow the same pattern.
    const PdfPageOperations operations;
    QCoro::Task<QString> writing = operations.reorder(std::move(source), std::move(order), std::move(output));
    co_await std::move(writing);
}

QCoro::Task<> writeCombinedCopy(QString source, QStringList others, QString output)
{
    // The tab's own document is put first, so its pages lead the result, followed by the other
    // files in the order of the list.
    QStringList sources{std::move(source)};
    sources += others;
    const PdfPageOperations operations;
    QCoro::Task<QString> writing = operations.merge(std::move(sources), std::move(output));
    co_await std::move(writing);
}

QCoro::Task<> writeSplitPart(QString source, QList<qint64> pages, QString output)
{
    const PdfPageOperations operations;
    QCoro::Task<QString> writing = operations.extract(std::move(source), std::move(pages), std::move(output));
    co_await std::move(writing);
}

QCoro::Task<> writeCompressedCopy(QString source, QString output, bool strong, QString alreadyOptimized)
{
    const PdfUtilityOperations operations;
    QCoro::Task<PdfCompressionCopy> compressing = operations.compress(std::move(source), std::move(output), strong);
    const PdfCompressionCopy sizes = co_await std::move(compressing);
    // A copy that is not smaller is no result: the caller drops it and says so.
    if (sizes.sourceSize - sizes.optimizedSize <= 0) {
        // Equal sizes count as no gain too: 500 to 500 bytes ends here, 500 to 499 passes. The
        // text itself is thrown, and `pageCopySteps` catches it, removes the output and shows it
        // like any other failure.
        throw alreadyOptimized;
    }
}

QCoro::Task<> writeWatermarkedCopy(QString source, QString output, QString text)
{
    const PdfUtilityOperations operations;
    QCoro::Task<QString> stamping = operations.watermark(std::move(source), std::move(output), std::move(text));
    co_await std::move(stamping);
}

QCoro::Task<> writeRotatedCopy(QString source, QString output, QList<qint64> pages, int degrees)
{
    const PdfUtilityOperations operations;
    QCoro::Task<QString> rotating = operations.rotate(std::move(source), std::move(output), std::move(pages), degrees);
    co_await std::move(rotating);
}

// The options for importing a derived file. The hook repeats the account check at commit time,
// which covers a change of account after the caller's own `check()`.
LibraryImportOptions pageCopyImport(const AccountGenerationGuard& guard)
{
    LibraryImportOptions options;
    options.origin = LibraryChangeOrigin::user;
    // Made from one account's document: refused once another account is in.
    options.beforeCommit = guard.beforeCommit();
    return options;
}

// The path is empty when naming the file already failed. `QFile::remove` merely returns false for
// a file that was never written, and that result is ignored on purpose.
void removeIfThere(const std::optional<QString>& path)
{
    if (path) {
        QFile::remove(*path);
    }
}

// Why an operation that found nothing to refuse did not start: the busy flag, the tab's
// visibility and the document's readiness, in that order.
const char* pageOperationRefusal(bool busy, bool shown, bool ready)
{
    if (busy) {
        return "the tab is busy with another operation or an open tool";
    }
    if (!shown) {
        return "the tab is not shown";
    }
    if (!ready) {
        return "the document is not ready";
    }
    // Null means go ahead, so callers can test and log in a single `if (const char* why = ...)`.
    return nullptr;
}

} // namespace

// For callers that ask nothing first, the account is fixed here. The operations with a dialog take
// their guard before opening it and call `pageCopySteps` directly, so a change of account while
// the dialog is open is noticed too.
QCoro::Task<bool> ReaderDocumentPage::createPageCopy(QString suffix, EditOperation operation)
{
    const AccountGenerationGuard guard(context_.repository());
    QCoro::Task<bool> copying = pageCopySteps(std::move(suffix), std::move(operation), guard);
    co_return co_await std::move(copying);
}

// Shared path of the operations that make one new document: name a temporary file, let `operation`
// write it, import it, open it, then remove the temporary file. The result is true only if all of
// that went without an error. If opening fails after the import, the copy stays in the library,
// the error is shown and the result is false.
QCoro::Task<bool> ReaderDocumentPage::pageCopySteps(QString suffix, EditOperation operation, AccountGenerationGuard guard)
{
    // Checked again although the callers did so before their dialogs, because another operation
    // may have started while one was open. It has to come before `work`, which is built on the
    // same flag.
    if (flags_.fileOperationRunning) {
        logReaderOperationSkipped("page copy", "another file operation of the tab runs");
        co_return false;
    }
    const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, pageCopyProgressKey(suffix));
    // The tab may be closed during any of the awaits below. The repository reference and the name
    // are therefore taken now, and members of the tab are touched after an await only once `self`
    // has been tested.
    const QPointer<ReaderDocumentPage> self(this);
    DocumentRepository& repository = context_.repository();
    // "Informe.final.pdf" with the suffix "girado" becomes "Informe.final-girado.pdf".
    const QString name = readerDocumentBaseName(document().name()) + QLatin1Char('-') + suffix + QStringLiteral(".pdf");
    std::optional<QString> output;
    std::exception_ptr failure;
    bool imported = false;
    try {
        const QString source = sourcePath();
        QCoro::Task<QString> naming = newTemporaryOutputPath(QStringLiteral("corvilo-page-"), QStringLiteral(".pdf"), context_.wallClock());
        output = co_await std::move(naming);
        // The operation returns a task that owns its copies of both paths, so nothing refers back
        // to the arguments while it runs.
        QCoro::Task<> writing = operation(source, *output);
        co_await std::move(writing);
        // Made under one account, it never lands in the next one's library; the tab says so.
        guard.check();
        // The account was checked just above, but the import is itself asynchronous; the options
        // carry the guard along so that the commit is checked as well.
        QCoro::Task<LibraryDocument> importing = repository.importFile(*output, name, pageCopyImport(guard));
        const LibraryDocument copy = co_await std::move(importing);
        imported = true;
        // With the tab closed, or without a handler for opening, the import alone counts as
        // success and the copy simply waits in the library.
        if (self && params_.onOpenDocuments) {
            QList<LibraryDocument> opened{copy};
            QCoro::Task<> opening = params_.onOpenDocuments(std::move(opened));
            co_await std::move(opening);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, because the block above catches everything. This is
    // what keeps temporary files from staying behind.
    removeIfThere(output);
    if (failure && self) {
        showError(failure);
    } else if (failure) {
        logReaderOperationSkipped("page copy", "the tab closed before its failure could be shown");
    }
    co_return imported && !failure;
}

// Asks for the mode, then makes a compressed copy. The guard and the translated text are taken
// before the dialog opens, since both the account and the language may change while it waits.
QCoro::Task<> ReaderDocumentPage::compressPdf()
{
    if (const char* why = pageOperationRefusal(flags_.fileOperationRunning, isVisible(), isDocumentReady())) {
        logReaderOperationSkipped("compress", why);
        co_return;
    }
    // Read now: the failure text is the one of the language the user chose in.
    const QString alreadyOptimized = app::tr(this, QStringLiteral("reader.alreadyOptimized"));
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<std::optional<bool>> asking = askReaderCompressMode(this);
    const std::optional<bool> strong = co_await std::move(asking);
    if (!self) {
        logReaderOperationSkipped("compress", "the tab closed while its dialog was open");
        co_return;
    }
    // Tests whether there is an answer, not what it says: false is the lossless choice and must go
    // on, while only an empty optional ends here.
    if (!strong) {
        co_return;
    }
    // The lambda is no coroutine; it copies its captures into the arguments of one. The task it
    // returns therefore does not depend on the lambda staying alive.
    EditOperation compress = [reduce = *strong, alreadyOptimized](QString source, QString output) {
        return writeCompressedCopy(std::move(source), std::move(output), reduce, alreadyOptimized);
    };
    QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("comprimido"), std::move(compress), guard);
    (void)co_await std::move(copying);
}

QCoro::Task<> ReaderDocumentPage::watermarkPdf()
{
    if (const char* why = pageOperationRefusal(flags_.fileOperationRunning, isVisible(), isDocumentReady())) {
        logReaderOperationSkipped("watermark", why);
        co_return;
    }
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<std::optional<QString>> asking = askReaderWatermark(this);
    const std::optional<QString> text = co_await std::move(asking);
    if (!self) {
        logReaderOperationSkipped("watermark", "the tab closed while its dialog was open");
        co_return;
    }
    // The dialog trims its text, so a field holding only blanks arrives empty and is treated like
    // a cancelled dialog: no copy is made.
    if (!text || text->isEmpty()) {
        co_return;
    }
    EditOperation stamp = [text = *text](QString source, QString output) {
        return writeWatermarkedCopy(std::move(source), std::move(output), text);
    };
    QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("marca-de-agua"), std::move(stamp), guard);
    (void)co_await std::move(copying);
}

QCoro::Task<> ReaderDocumentPage::rotatePdf()
{
    // A reported load failure does not stop it: the service reads the file itself.
    const std::optional<int> count = reader_ ? reader_->pageCount() : std::nullopt;
    // Asks only for a known page count above zero, where compressing and stamping require the
    // document to be ready.
    if (const char* why = pageOperationRefusal(flags_.fileOperationRunning, isVisible(), count && *count > 0)) {
        logReaderOperationSkipped("rotate pages", why);
        co_return;
    }
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    // The count read before the dialog is used both for its hint and for parsing the answer, so
    // the typed pages are judged against the number the user saw.
    QCoro::Task<std::optional<ReaderRotateRequest>> asking = askReaderRotation(this, *count);
    const std::optional<ReaderRotateRequest> request = co_await std::move(asking);
    if (!self) {
        logReaderOperationSkipped("rotate pages", "the tab closed while its dialog was open");
        co_return;
    }
    if (!request) {
        co_return;
    }
    QList<qint64> pages;
    std::exception_ptr refused;
    // Unreadable ranges surface as exceptions. They are shown and the operation ends here, before
    // a temporary file is named or the tab is marked as busy.
    try {
        pages = parsePageNumbers(request->pages, *count);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        showError(refused);
        co_return;
    }
    EditOperation rotate = [pages, degrees = request->degrees](QString source, QString output) {
        return writeRotatedCopy(std::move(source), std::move(output), pages, degrees);
    };
    QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("girado"), std::move(rotate), guard);
    (void)co_await std::move(copying);
}

QCoro::Task<> ReaderDocumentPage::reorderPages()
{
    const std::optional<int> count = reader_ ? reader_->pageCount() : std::nullopt;
    // With a single page there is nothing to rearrange, so at least two are required.
    if (const char* why = pageOperationRefusal(flags_.fileOperationRunning, isVisible(), count && *count >= 2)) {
        logReaderOperationSkipped("reorder", why);
        co_return;
    }
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<std::optional<QList<qint64>>> asking = askReaderPageOrder(this, *count);
    const std::optional<QList<qint64>> order = co_await std::move(asking);
    if (!self) {
        logReaderOperationSkipped("reorder", "the tab closed while its dialog was open");
        co_return;
    }
    // Confirming without moving anything yields 0, 1, 2 and so on, the order the document already
    // has. That ends quietly instead of adding an identical copy.
    if (!order || *order == pageIndexRange(0, *count)) {
        co_return;
    }
    EditOperation reorder = [order = *order](QString source, QString output) {
        return writeReorderedCopy(std::move(source), order, std::move(output));
    };
    QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("ordenado"), std::move(reorder), guard);
    (void)co_await std::move(copying);
}

QCoro::Task<> ReaderDocumentPage::splitPdf()
{
    const std::optional<int> count = reader_ ? reader_->pageCount() : std::nullopt;
    if (const char* why = pageOperationRefusal(flags_.fileOperationRunning, isVisible(), count && *count >= 2)) {
        logReaderOperationSkipped("split", why);
        co_return;
    }
    const AccountGenerationGuard guard(context_.repository());
    // Suggests a cut after the current page, or after page 1 if no page is known. On page 10 of 10
    // it suggests 9, so that a second part remains. The check for at least two pages above keeps
    // the upper bound from falling below 1, which `std::clamp` requires.
    const int prefill = std::clamp(reader_->pageNumber().value_or(1), 1, *count - 1);
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<std::optional<qint64>> asking = askReaderSplitPoint(this, *count, prefill);
    const std::optional<qint64> cut = co_await std::move(asking);
    if (!self) {
        logReaderOperationSkipped("split", "the tab closed while its dialog was open");
        co_return;
    }
    if (!cut) {
        co_return;
    }
    // The dialog passes on any whole number, so the range is enforced here. For ten pages, 0 would
    // leave the first part empty and 10 the second.
    if (*cut < 1 || *cut > *count - 1) {
        const QString text = app::trArgs(this, QStringLiteral("reader.rangeError"), {{QStringLiteral("max"), *count - 1}});
        // The message is wrapped as an exception because `showError` takes its failures in that
        // form.
        showError(std::make_exception_ptr(text));
        co_return;
    }
    // `splitSteps` does not test the flag itself, so the second look after the dialog has to
    // happen here.
    if (flags_.fileOperationRunning) {
        logReaderOperationSkipped("split", "another file operation of the tab began while its dialog was open");
        co_return;
    }
    QCoro::Task<> splitting = splitSteps(*cut, *count, guard);
    co_await std::move(splitting);
}

// Writes both parts, imports both, and takes the first one back out of the library if a later step
// fails. The parts are not opened; a short message reports the result. `cut` must lie between 1
// and `count` - 1, which `splitPdf` has checked.
QCoro::Task<> ReaderDocumentPage::splitSteps(qint64 cut, qint64 count, AccountGenerationGuard guard)
{
    const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, QStringLiteral("reader.splittingPdf"));
    const QPointer<ReaderDocumentPage> self(this);
    DocumentRepository& repository = context_.repository();
    const QString base = readerDocumentBaseName(document().name());
    // The ids present before the imports. If an undo is needed, they show whether the first part
    // is new or matched a document that was already there.
    QSet<QString> heldBefore;
    for (const LibraryDocument& held : repository.documents()) {
        heldBefore.insert(held.id());
    }
    std::optional<QString> firstPath;
    std::optional<QString> secondPath;
    std::optional<LibraryDocument> firstPart;
    std::exception_ptr failure;
    try {
        const QString source = sourcePath();
        // One time stamp for both parts; the name maker keeps the first name unused.
        QCoro::Task<QString> naming = newTemporaryOutputPath(QStringLiteral("corvilo-split-"), QStringLiteral("-1.pdf"), context_.wallClock());
        firstPath = co_await std::move(naming);
        // Drops the six characters of "-1.pdf" and adds the other ending, so a name ending in
        // "split-X-1.pdf" gets a partner ending in "split-X-2.pdf".
        secondPath = firstPath->chopped(6) + QStringLiteral("-2.pdf");
        // A cut of 3 in ten pages writes indices 0 to 2 here and 3 to 9 below. Both files are
        // complete before the first import, so a failed write leaves the library as it was.
        QCoro::Task<> head = writeSplitPart(source, pageIndexRange(0, cut), *firstPath);
        co_await std::move(head);
        QCoro::Task<> tail = writeSplitPart(source, pageIndexRange(cut, count), *secondPath);
        co_await std::move(tail);
        guard.check();
        QCoro::Task<LibraryDocument> importFirst =
            repository.importFile(*firstPath, base + QStringLiteral("-parte-1.pdf"), pageCopyImport(guard));
        // Set only once the import has succeeded, which makes it the sign for the undo below that
        // there may be something to remove.
        firstPart = co_await std::move(importFirst);
        QCoro::Task<LibraryDocument> importSecond =
            repository.importFile(*secondPath, base + QStringLiteral("-parte-2.pdf"), pageCopyImport(guard));
        const LibraryDocument secondPart = co_await std::move(importSecond);
        if (self) {
            // Parts with the same content can end up as one library document. Equal ids reveal
            // this, and the message then says so instead of announcing two saved parts.
            showSnackBar(app::tr(this, firstPart->id() == secondPart.id() ? QStringLiteral("reader.identicalParts")
                                                                          : QStringLiteral("reader.bothPartsSaved")));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The undo stands outside the handler because C++ does not allow `co_await` inside a `catch`
    // block. The exception is kept in `failure` for that reason.
    if (failure) {
        std::exception_ptr removalFailure;
        // A first part whose content the library already held belongs to that document: it stays.
        // Under another account the library is no longer this one's to change.
        if (firstPart && !heldBefore.contains(firstPart->id()) && guard.holds()) {
            try {
                // The guard was tested a moment ago, but removing is asynchronous too, so the same
                // check goes along to the commit.
                QCoro::Task<> removing = repository.remove(firstPart->id(), LibraryChangeOrigin::user, guard.beforeCommit());
                co_await std::move(removing);
            } catch (...) {
                removalFailure = std::current_exception();
            }
        }
        // If the undo failed as well, the first part is still in the library. That is what the
        // user is told, with the reason the removal gave in place of the original error.
        if (self && removalFailure) {
            const QString why = localizedOperationError(AppStrings::of(this), removalFailure);
            showError(std::make_exception_ptr(
                app::trArgs(this, QStringLiteral("reader.splitPartialFailure"), {{QStringLiteral("error"), why}})));
        } else if (self) {
            showError(failure);
        } else {
            logReaderOperationSkipped("split", "the tab closed before its failure could be shown");
        }
    }
    // Either path may be missing if the work stopped early, and `removeIfThere` accepts that.
    removeIfThere(firstPath);
    removeIfThere(secondPath);
}

QCoro::Task<> ReaderDocumentPage::combineWithOtherPdfs()
{
    if (const char* why = pageOperationRefusal(fileBusy(), isVisible(), isDocumentReady())) {
        logReaderOperationSkipped("combine", why);
        co_return;
    }
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    QStringList chosen;
    std::exception_ptr panelFailure;
    try {
        // Opening the panel can throw. The exception is kept until `self` has been tested, because
        // showing it needs a living tab.
        QCoro::Task<QStringList> choosing = context_.filePanels().openFiles(this, {FileTypeGroup::pdf()});
        chosen = co_await std::move(choosing);
    } catch (...) {
        panelFailure = std::current_exception();
    }
    if (!self) {
        logReaderOperationSkipped("combine", "the tab closed while its file panel was open");
        co_return;
    }
    if (panelFailure) {
        showError(panelFailure);
        co_return;
    }
    // An empty choice ends the operation without a message, like a cancelled dialog.
    if (chosen.isEmpty()) {
        co_return;
    }
    // Only the other files are captured. The tab's own source is supplied by `pageCopySteps` and
    // comes first in the result.
    EditOperation combine = [chosen](QString source, QString output) {
        return writeCombinedCopy(std::move(source), chosen, std::move(output));
    };
    QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("unido"), std::move(combine), guard);
    (void)co_await std::move(copying);
}

QCoro::Task<> ReaderDocumentPage::rotateCurrentPage()
{
    const std::optional<int> page = reader_ ? reader_->pageNumber() : std::nullopt;
    // Visibility is passed as true because no dialog opens over the tab here. Beyond this check
    // `page` is known to hold a value, so it can be read below.
    if (const char* why = pageOperationRefusal(fileBusy(), true, isDocumentReady() && page)) {
        logReaderOperationSkipped("rotate current page", why);
        co_return;
    }
    // The reader counts pages from 1 and the rotation from 0: page 5 becomes index 4.
    const qint64 index = *page - 1;
    EditOperation rotate = [index](QString source, QString output) {
        return writeRotatedCopy(std::move(source), std::move(output), QList<qint64>{index}, 90);
    };
    const QString name = readerDocumentBaseName(document().name()) + QStringLiteral("-girado.pdf");
    // Goes through `stageEdit` instead of `pageCopySteps`, so nothing is imported into the library
    // here. Each call turns the page by a further 90 degrees.
    QCoro::Task<bool> staging = stageEdit(std::move(rotate), name, StageOptions{.fitPageAfterEdit = true});
    (void)co_await std::move(staging);
}

} // namespace app
