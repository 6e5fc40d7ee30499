/*
 * Runs page-level PDF jobs in two layers: the public coroutines test what can be judged without
 * opening a file, then hand their arguments to free functions in pageops that run in the
 * background. The writing workers check the output path first, then open the sources, build the
 * result and have its page count compared with the expected one before it is published. Copies
 * between documents are refused when catalogue data would be dropped, whereas reordering edits the
 * source's own document and has no such check. Merge, extract and reorder stream their output; the
 * selected-page merge builds its result in memory and may rewrite it once to put the pages in
 * order.
 */
#include "palvex_pdf/pdf/pdf_page_operations.h"
#include "palvex_pdf/pdf/page_copy_loss_refusal.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"

#include <pdf_cos/cos_document.h>
#include <pdf_cos/cos_exceptions.h>
#include <pdf_cos/cos_object.h>
#include <pdf_document/pdf_acro_form.h>
#include <pdf_document/pdf_attachments.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_merger.h>
#include <pdf_document/pdf_outline.h>

#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace app {
namespace {
// Helpers of this file only; the folder is compiled in batches, so they live apart by name.
namespace pageops {

using Indices = std::vector<std::int64_t>;

using operation_frame::openWithPages;
using operation_frame::readSourcePdf;
using operation_frame::requireNewDestination;

// Renders a rejected argument for an ArgumentError, strings and numbers alike: the indices 2 and 0
// become "[2, 0]", an empty list "[]".
template <typename List> QString listText(const List& items)
{
    QStringList parts;
    for (const auto& item : items) {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, QString>) {
            parts.append(item);
        } else {
            parts.append(QString::number(item));
        }
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Reopens the produced bytes and counts afresh instead of relying on the step that made them, so a
// result with lost or extra pages fails before it is published.
void checkPageCount(const pdf::CosBytes& produced, std::int64_t expected)
{
    const std::int64_t count = openWithPages(produced)->pageCount();
    if (count != expected) {
        throw FormatException(QStringLiteral("Saved PDF has %1 pages; expected %2").arg(count).arg(expected));
    }
}

// For a result already complete in memory. No expected count is passed here, so the caller must
// run checkPageCount on the bytes first.
QString saveNewFile(const QString& outputPath, const pdf::Bytes& bytes, const PdfPageOperations::BeforePublish& beforePublish)
{
    if (beforePublish) {
        beforePublish(outputPath);
    }
    return operation_frame::saveNewFile(outputPath, bytes);
}

// Writes the result straight into the partial file and counts its pages there before publishing.
QString saveNewFileStreamed(const QString& outputPath, std::int64_t expectedPages,
                            const std::function<void(const pdf::CosByteSink&)>& write,
                            const PdfPageOperations::BeforePublish& beforePublish)
{
    // Writing and publishing are a single call below, so the hook runs before the first byte is
    // written; if it throws, the output is never begun.
    if (beforePublish) {
        beforePublish(outputPath);
    }
    return operation_frame::saveNewFileStreamed(
        outputPath, write, [expectedPages](const pdf::CosBytes& written) { checkPageCount(written, expectedPages); });
}

// The merge carries an imported document's named destinations into the first one's tree; every
// other name tree (JavaScript, embedded files, page templates and the rest) stays behind.
bool namesBeyondDestinations(pdf::PdfDocument& document)
{
    // The entry may be an indirect reference, hence the resolve. A value that is not a dictionary
    // counts as holding no names.
    const auto names = pdf::cosCast<pdf::CosDictionary>(document.cos().resolve(document.catalog()->get("Names")));
    if (!names) {
        return false;
    }
    for (const auto& [key, value] : *names) {
        if (key != "Dests") {
            return true;
        }
    }
    return false;
}

// A merge keeps the first document whole and imports only the pages of the others: what an
// imported document holds at document level would be dropped without a word.
void preflightImportedDocument(pdf::PdfDocument& document)
{
    using Loss = PageCopyLossRefusal::Loss;
    const auto catalog = document.catalog();
    // Losses are collected before throwing, so one refusal carries the whole list and not just the
    // first one found.
    std::vector<Loss> losses;
    // An ordinary form does not stop a merge; only one with XFA data does. Extraction is stricter
    // and refuses any form.
    if (const auto form = pdf::PdfAcroForm::of(document); form && form->hasXfa()) {
        losses.push_back(Loss::xfaForm);
    }
    // Files can also be tied to the document through the catalogue's AF (associated files) and
    // Collection (portfolio) keys, so an empty attachment list is not enough to pass.
    if (!pdf::PdfAttachments::of(document).files().empty() || catalog->containsKey("AF") || catalog->containsKey("Collection")) {
        losses.push_back(Loss::attachments);
    }
    if (namesBeyondDestinations(document)) {
        losses.push_back(Loss::namedData);
    }
    // OpenAction runs when a document is opened and AA holds actions for other document events;
    // both sit in the catalogue, not in the pages that are imported.
    if (catalog->containsKey("OpenAction") || catalog->containsKey("AA")) {
        losses.push_back(Loss::automaticActions);
    }
    if (!losses.empty()) {
        throw PageCopyLossRefusal(PageCopyLossRefusal::Operation::merge, std::move(losses));
    }
}

// Extracted pages go into a new document that carries nothing of the catalogue.
void preflightExtraction(pdf::PdfDocument& document)
{
    using Loss = PageCopyLossRefusal::Loss;
    const auto catalog = document.catalog();
    std::vector<Loss> losses;
    if (pdf::PdfOutline::hasItems(document)) {
        losses.push_back(Loss::bookmarks);
    }
    if (pdf::PdfAcroForm::of(document)) {
        losses.push_back(Loss::forms);
    }
    // Destinations may live in the Names tree or in the older Dests dictionary directly in the
    // catalogue. The presence of either key is enough to refuse; their contents are not examined.
    if (catalog->containsKey("Names") || catalog->containsKey("Dests")) {
        losses.push_back(Loss::namedDestinations);
    }
    if (catalog->containsKey("PageLabels")) {
        losses.push_back(Loss::pageLabels);
    }
    if (!losses.empty()) {
        throw PageCopyLossRefusal(PageCopyLossRefusal::Operation::extract, std::move(losses));
    }
}

// Indices are zero-based, so an index equal to pageCount already fails. The name is the argument
// that the error reports.
void checkIndex(std::int64_t index, std::int64_t pageCount, const char* name)
{
    if (index < 0 || index >= pageCount) {
        throw pdf::RangeError::index(index, pageCount, name);
    }
}

QString mergeWork(std::vector<QString> sourcePaths, QString outputPath, PdfPageOperations::BeforePublish beforePublish)
{
    operation_frame::requireOutputPath(outputPath);
    requireNewDestination(outputPath);
    std::vector<pdf::CosBytes> sources;
    std::int64_t expected = 0;
    for (const QString& path : sourcePaths) {
        pdf::CosBytes bytes = readSourcePdf(path);
        const auto document = openWithPages(bytes);
        // The list is still empty only while the first source is handled, so that one alone skips
        // the check. Pushing the bytes before this test would subject it to the import rules too.
        if (!sources.empty()) {
            preflightImportedDocument(*document);
        }
        // The sum is what the written file must match: sources of 3 and 5 pages expect 8.
        expected += document->pageCount();
        sources.push_back(std::move(bytes));
    }
    // The sources go as soon as the result is written, before the check maps it.
    return saveNewFileStreamed(
        outputPath, expected,
        [&](const pdf::CosByteSink& sink) {
            // Moving the list into a local ties its life to this call. The callback can therefore
            // run only once; a second call would find no sources.
            const std::vector<pdf::CosBytes> inputs = std::move(sources);
            pdf::PdfMerger::mergeTo(inputs, sink);
        },
        beforePublish);
}

QString extractWork(QString sourcePath, Indices pageIndices, QString outputPath, PdfPageOperations::BeforePublish beforePublish)
{
    operation_frame::requireOutputPath(outputPath);
    requireNewDestination(outputPath);
    // Read on demand: the pages taken are a fraction of the file, and the page walk needs only
    // the page dictionaries.
    auto document = openWithPages(operation_frame::openSourcePdf(sourcePath));
    const std::int64_t count = document->pageCount();
    // Indices are tested before the loss check, so a page beyond the document is reported as such
    // even when the document would be refused anyway.
    for (const std::int64_t index : pageIndices) {
        checkIndex(index, count, "pageIndices");
    }
    preflightExtraction(*document);
    // The document holds the source's bytes; both go as soon as the result is written.
    return saveNewFileStreamed(
        outputPath, static_cast<std::int64_t>(pageIndices.size()),
        [&](const pdf::CosByteSink& sink) {
            // As in the merge, the callback takes over what it consumes and must not be called
            // twice: the outer pointer is empty afterwards.
            const auto source = std::move(document);
            source->extractPagesTo(pageIndices, sink);
        },
        beforePublish);
}

// Once the size matches, each index is in range and none repeats, none can be missing. For three
// pages, 2, 0, 1 passes, while 0, 0, 2 fails at the second 0.
bool isPermutation(const Indices& order, std::int64_t count)
{
    if (static_cast<std::int64_t>(order.size()) != count) {
        return false;
    }
    std::vector<bool> seen(order.size(), false);
    for (const std::int64_t index : order) {
        // The range tests must come first, because the index is then used to address the flags.
        if (index < 0 || index >= count || seen[static_cast<std::size_t>(index)]) {
            return false;
        }
        seen[static_cast<std::size_t>(index)] = true;
    }
    return true;
}

// Saves to memory, for the selected-page merge, which still has to count the pages of the
// reordered bytes before writing them.
pdf::Bytes reordered(std::shared_ptr<pdf::PdfDocument> document, const Indices& order)
{
    pdf::PdfEditor editor(std::move(document));
    editor.reorderPages(order);
    return editor.save();
}

QString reorderWork(QString sourcePath, Indices pageOrder, QString outputPath, PdfPageOperations::BeforePublish beforePublish)
{
    operation_frame::requireOutputPath(outputPath);
    requireNewDestination(outputPath);
    const pdf::CosBytes bytes = readSourcePdf(sourcePath);
    auto document = openWithPages(bytes);
    const std::int64_t count = document->pageCount();
    // The order can be judged only against the real page count, so this argument is tested in the
    // worker and not in the public method. For three pages the message asks for each index from 0
    // to 2.
    if (!isPermutation(pageOrder, count)) {
        throw ArgumentError(QStringLiteral("pageOrder"), QStringLiteral("must contain each page index from 0 to %1 once").arg(count - 1),
                            listText(pageOrder));
    }
    pdf::PdfEditor editor(std::move(document));
    editor.reorderPages(pageOrder);
    return saveNewFileStreamed(
        outputPath, count, [&](const pdf::CosByteSink& sink) { editor.saveTo(sink); }, beforePublish);
}

using Selection = std::pair<QString, std::int64_t>;

// The parts of a selected-page merge: each source's distinct pages once, in order of first
// choice, then one single-page part per repeated choice; and where each choice ends up.
struct SelectedParts {
    std::vector<pdf::Bytes> parts;
    // Entry k is the position, in the parts joined one after another, of the page for choice k;
    // this is the form that reorderPages takes.
    Indices order;
};

// Works in three passes: collect distinct pages per source, extract them and then the repeats, and
// map each choice to its position. Choosing A2, B0, A1, A2 gives the parts A[2, 1], B[0] and A[2].
// In the joined file A2 is at 0, A1 at 1, B0 at 2 and the repeated A2 at 3, so the order is 0, 2,
// 1, 3.
SelectedParts selectedParts(const std::vector<Selection>& selections)
{
    std::map<QString, std::shared_ptr<pdf::PdfDocument>> documents;
    std::map<QString, pdf::CosBytes> sources;
    // The maps iterate by path name; this list keeps the order of first appearance, which decides
    // the order of the parts.
    std::vector<QString> paths;
    std::map<QString, Indices> distinct;
    std::set<Selection> seen;
    for (const auto& [path, index] : selections) {
        // A source is read and checked once however often it is chosen. The key is the path text,
        // so two spellings of one file count as two sources.
        if (!documents.contains(path)) {
            pdf::CosBytes bytes = readSourcePdf(path);
            auto document = openWithPages(bytes);
            // No source is kept whole here, not even the first, so each one has to pass the
            // extraction check.
            preflightExtraction(*document);
            documents.emplace(path, std::move(document));
            sources.emplace(path, std::move(bytes));
            paths.push_back(path);
        }
        checkIndex(index, documents.at(path)->pageCount(), "pageIndex");
        if (seen.insert({path, index}).second) {
            distinct[path].push_back(index);
        }
    }

    SelectedParts result;
    std::int64_t produced = 0;
    std::map<Selection, std::int64_t> firstPosition;
    for (const QString& path : paths) {
        const Indices& indices = distinct.at(path);
        result.parts.push_back(documents.at(path)->extractPages(indices));
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // Positions count across parts: with two pages taken from the first source, the first
            // page of the second gets position 2.
            firstPosition.emplace(Selection{path, indices[i]}, produced + static_cast<std::int64_t>(i));
        }
        produced += static_cast<std::int64_t>(indices.size());
    }

    seen.clear();
    std::vector<std::int64_t> repeatPositions;
    for (const Selection& selection : selections) {
        if (!seen.insert(selection).second) {
            // Each repeat is extracted by itself, so no call to extractPages receives the same
            // index twice. Its position follows all first choices.
            result.parts.push_back(documents.at(selection.first)->extractPages({selection.second}));
            repeatPositions.push_back(produced++);
        }
    }

    seen.clear();
    std::size_t nextRepeat = 0;
    for (const Selection& selection : selections) {
        // Repeats are met here in the same order as in the loop above, so a running counter is
        // enough to pair them with their positions. Changing the order of one loop means changing
        // the other.
        result.order.push_back(seen.insert(selection).second ? firstPosition.at(selection) : repeatPositions[nextRepeat++]);
    }
    return result;
}

// Tells whether the joined pages already stand in the order of the choices, in which case the
// second save is skipped.
bool isIdentity(const Indices& order)
{
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != static_cast<std::int64_t>(i)) {
            return false;
        }
    }
    return true;
}

QString mergeSelectedPagesWork(std::vector<Selection> selections, QString outputPath, PdfPageOperations::BeforePublish beforePublish)
{
    operation_frame::requireOutputPath(outputPath);
    requireNewDestination(outputPath);
    SelectedParts selected = selectedParts(selections);
    const auto expected = static_cast<std::int64_t>(selections.size());
    // A single part means distinct pages from one source, already in the order chosen, so it is
    // the result as it stands and needs no merge.
    pdf::Bytes joined = selected.parts.size() == 1 ? std::move(selected.parts.front()) : pdf::PdfMerger::merge(selected.parts);
    // Drops the parts before the joined bytes are opened, so that both copies are not held through
    // the checks and the reordering.
    selected.parts.clear();
    checkPageCount(pdf::CosBytes({}, pdf::ByteView(joined)), expected);
    if (!isIdentity(selected.order)) {
        // The document is opened over a view of the joined bytes, so those are replaced only after
        // the reordered copy has been saved and counted.
        pdf::Bytes saved = reordered(openWithPages(pdf::CosBytes({}, pdf::ByteView(joined))), selected.order);
        checkPageCount(pdf::CosBytes({}, pdf::ByteView(saved)), expected);
        joined = std::move(saved);
    }
    return saveNewFile(outputPath, joined, beforePublish);
}

qint64 pageCountWork(QString sourcePath)
{
    const pdf::CosBytes bytes = readSourcePdf(sourcePath);
    // Opens the file with the same helper as the other operations, so the number returned is the
    // bound their page indices are tested against.
    return openWithPages(bytes)->pageCount();
}

} // namespace pageops
} // namespace

QCoro::Task<QString> PdfPageOperations::merge(QStringList sourcePaths, QString outputPath) const
{
    // This is a coroutine body, so the exception is held in the task and reaches the caller when
    // the task is awaited, not at the call.
    if (sourcePaths.size() < 2) {
        throw ArgumentError(QStringLiteral("sourcePaths"), QStringLiteral("select at least two PDFs"), pageops::listText(sourcePaths));
    }
    // An early test of the path alone. The worker repeats it and also requires that nothing exists
    // there yet.
    operation_frame::requireOutputPath(outputPath);
    // The worker is a free function that takes its arguments by value, the hook included, so it
    // never reaches back into this object.
    QCoro::Task<QString> work = runInBackground(&pageops::mergeWork, std::vector<QString>(sourcePaths.begin(), sourcePaths.end()),
                                                outputPath, beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfPageOperations::mergeSelectedPages(QList<PdfPageSelection> pages, QString outputPath) const
{
    // Without this test the worker would have no parts to join.
    if (pages.isEmpty()) {
        throw ArgumentError(QStringLiteral("pages"), QStringLiteral("select at least one page"), QStringLiteral("[]"));
    }
    operation_frame::requireOutputPath(outputPath);
    std::vector<pageops::Selection> selections;
    selections.reserve(static_cast<std::size_t>(pages.size()));
    for (const PdfPageSelection& page : pages) {
        // Pairs of path and index have a built-in ordering, which selectedParts needs to use them
        // as set and map keys.
        selections.emplace_back(page.path, page.pageIndex);
    }
    QCoro::Task<QString> work = runInBackground(&pageops::mergeSelectedPagesWork, std::move(selections), outputPath, beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfPageOperations::extract(QString sourcePath, QList<qint64> pageIndices, QString outputPath) const
{
    // A set smaller than the list reveals a repeat: 3, 1, 3 has three entries but two distinct
    // ones. Whether the indices exist is left to the worker, which knows the page count.
    if (pageIndices.isEmpty() || QSet<qint64>(pageIndices.begin(), pageIndices.end()).size() != pageIndices.size()) {
        throw ArgumentError(QStringLiteral("pageIndices"), QStringLiteral("select one or more distinct pages"), pageops::listText(pageIndices));
    }
    operation_frame::requireOutputPath(outputPath);
    QCoro::Task<QString> work = runInBackground(&pageops::extractWork, sourcePath, pageops::Indices(pageIndices.begin(), pageIndices.end()),
                                                outputPath, beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfPageOperations::reorder(QString sourcePath, QList<qint64> pageOrder, QString outputPath) const
{
    operation_frame::requireOutputPath(outputPath);
    QCoro::Task<QString> work = runInBackground(&pageops::reorderWork, sourcePath, pageops::Indices(pageOrder.begin(), pageOrder.end()),
                                                outputPath, beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<qint64> PdfPageOperations::pageCount(QString sourcePath) const
{
    // Nothing is written, so there is no output path to test and the publishing hook is not passed
    // on.
    QCoro::Task<qint64> work = runInBackground(&pageops::pageCountWork, sourcePath);
    co_return co_await std::move(work);
}

} // namespace app
