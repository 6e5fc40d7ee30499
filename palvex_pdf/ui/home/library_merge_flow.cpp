/*
 * Takes a PDF merge from the choice of its source to the opened result. chooseSource asks for the
 * library or files, then calls merge, which runs mergeNow as the home's busy action. mergeNow
 * takes the account guard, gathers the documents, importing chosen files first, and hands both to
 * the whole-document or the selected-pages path. Either path asks in a dialog, writes its output
 * into a temporary work folder and ends in importMergedAndOpen. Dialogs, panels and file work
 * suspend these coroutines, so the page pointer, and mostly the alive flag too, are kept in locals
 * and tested before home_ is used again.
 */
#include "palvex_pdf/ui/home/library_merge_flow.h"

#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_page_operations.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"
#include "palvex_pdf/platform/app_temporary_directory.h"
#include "palvex_pdf/ui/home/merge_dialog.h"
#include "palvex_pdf/ui/home/page_merge_dialog.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/file_type_group.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int mergeSourceWidth = 360;
constexpr int mergeSourceInset = 16;

// A task that is already finished, for the branch of merge's plain lambda that must return a task
// but has no page left to work for.
QCoro::Task<> noMergeToRun() { co_return; }

// A folder of its own for one merge's output in the application's temporary directory, removed
// with its content however the merge ends (a failure to remove it is not the user's concern).
class MergeWorkFolder {
public:
    MergeWorkFolder(const QString& parent, const QString& prefix) : path_(makePrivateFolder(parent, prefix)) {}
    ~MergeWorkFolder() { QDir(path_).removeRecursively(); }
    // Not copyable: the first copy to be destroyed would delete the folder while the other still
    // hands out paths into it.
    MergeWorkFolder(const MergeWorkFolder&) = delete;
    MergeWorkFolder& operator=(const MergeWorkFolder&) = delete;

    [[nodiscard]] QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QString path_;
};

} // namespace

LibraryMergeFlow::LibraryMergeFlow(const AppContext& context, Home home) : context_(context), home_(std::move(home)) {}

QCoro::Task<> LibraryMergeFlow::chooseSource(bool selectedPages)
{
    // Checked before the dialog only. Another action may start while the dialog is open, so the
    // busy guard behind merge decides again when the merge really begins.
    if (home_.isBusy()) {
        co_return;
    }
    // Both are locals of the coroutine, because the home owns this flow: once the page is gone,
    // `this` and home_ must not be read to find that out. The flag goes down at the start of the
    // page's destructor, earlier than the QPointer is cleared.
    const QPointer<QWidget> self(home_.page);
    const std::shared_ptr<bool> alive = home_.alive;
    QCoro::Task<std::optional<MergeSource>> asking = askMergeSource(selectedPages);
    const std::optional<MergeSource> source = co_await std::move(asking);
    if (!source || !self || !*alive) {
        co_return;
    }
    QCoro::Task<> merging = merge(*source, selectedPages);
    co_await std::move(merging);
}

QCoro::Task<std::optional<LibraryMergeFlow::MergeSource>> LibraryMergeFlow::askMergeSource(bool selectedPages)
{
    // The library's documents are none while it is locked, so a locked library offers only files.
    const qsizetype saved = context_.repository().documents().size();
    // Pages can come from a single document, whole documents need a second one. With one saved
    // document the library choice is enabled for pages (1 >= 1) and disabled for whole documents
    // (1 >= 2 fails).
    const bool enoughSaved = saved >= (selectedPages ? 1 : 2);
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("merge-source-dialog"));
    dialog->titleLabel()->setText(app::tr(home_.page, selectedPages ? QStringLiteral("home.mergePages") : QStringLiteral("home.mergePdf")));
    auto* options = new QWidget;
    auto* column = new QVBoxLayout(options);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* fromLibrary = new FolderListTile(
        QStringLiteral("local_library"), app::tr(home_.page, selectedPages ? QStringLiteral("home.mergePagesSaved") : QStringLiteral("home.mergeSaved")),
        mergeSourceInset, options, 24, 2);
    fromLibrary->setObjectName(QStringLiteral("merge-source-saved"));
    fromLibrary->setEnabled(enoughSaved);
    QObject::connect(fromLibrary, &QAbstractButton::clicked, dialog, [dialog] { dialog->finish(MergeSource::saved); });
    column->addWidget(fromLibrary);
    auto* fromFiles = new FolderListTile(QStringLiteral("file_open"), app::tr(home_.page, QStringLiteral("home.chooseFiles")), mergeSourceInset,
                                         options, 24, 2);
    fromFiles->setObjectName(QStringLiteral("merge-source-files"));
    QObject::connect(fromFiles, &QAbstractButton::clicked, dialog, [dialog] { dialog->finish(MergeSource::files); });
    column->addWidget(fromFiles);
    dialog->setContent(options, mergeSourceWidth);
    // Holds no value when the dialog ends without a choice; chooseSource then stops without a
    // message.
    co_return co_await showDialog<MergeSource>(home_.page, dialog);
}

QCoro::Task<> LibraryMergeFlow::merge(MergeSource source, bool selectedPages)
{
    // The lambda is no coroutine itself: it tests the page and returns mergeNow's task, which
    // keeps its own copies of the arguments. `flow` is a raw pointer, usable only while `self` is
    // set, hence the test in front of the call.
    const QPointer<QWidget> self(home_.page);
    LibraryMergeFlow* flow = this;
    return home_.withBusy([self, flow, source, selectedPages]() -> QCoro::Task<> {
        return self ? flow->mergeNow(source, selectedPages) : noMergeToRun();
    });
}

QCoro::Task<> LibraryMergeFlow::mergeNow(MergeSource source, bool selectedPages)
{
    const QPointer<QWidget> self(home_.page);
    // Taken before the panel and the dialogs: what they lead to belongs to this account only.
    const AccountGenerationGuard guard(context_.repository());
    QList<LibraryDocument> documents;
    if (source == MergeSource::saved) {
        documents = context_.repository().documents();
    } else {
        QCoro::Task<QList<LibraryDocument>> importing = importChosenPdfs(guard);
        documents = co_await std::move(importing);
        // Empty covers a cancelled panel and a home that went during the import; neither gets a
        // message.
        if (!self || documents.isEmpty()) {
            co_return;
        }
        // Counted after duplicates were dropped: two chosen paths that lead to the same library
        // document count as one and end here with the message. What was imported stays in the
        // library.
        if (!selectedPages && documents.size() < 2) {
            SnackBarRequest request;
            request.text = app::tr(home_.page, QStringLiteral("home.mergeNeedTwo"));
            SnackBarQueue::of(home_.page).show(std::move(request));
            co_return;
        }
    }
    // The saved branch reaches this point without a count check; the two functions turn away too
    // short a list themselves, without a message.
    QCoro::Task<> merging = selectedPages ? mergeSelectedPagesUsing(std::move(documents), guard) : mergeWholeUsing(std::move(documents), guard);
    co_await std::move(merging);
}

// The chosen files enter the library (found again by their content when already there) and stay
// there whatever follows; each document is kept once, in the order it was first chosen. Empty
// when the panel was cancelled or the home went.
QCoro::Task<QList<LibraryDocument>> LibraryMergeFlow::importChosenPdfs(AccountGenerationGuard guard)
{
    const QPointer<QWidget> self(home_.page);
    const std::shared_ptr<bool> alive = home_.alive;
    QCoro::Task<QStringList> choosing = context_.filePanels().openFiles(home_.page, {FileTypeGroup{QStringLiteral("PDF"), {QStringLiteral("pdf")}}});
    const QStringList paths = co_await std::move(choosing);
    // A panel that went with the window still answers, with nothing chosen.
    if (!self || !*alive) {
        co_return {};
    }
    QList<LibraryDocument> kept;
    QSet<QString> keptIds;
    DocumentRepository& repository = context_.repository();
    for (const QString& path : paths) {
        // Looks back on the wait of the previous round, before the next import is started; the
        // same test after the loop covers the last import.
        if (!self || !*alive) {
            co_return {};
        }
        LibraryImportOptions options;
        options.origin = LibraryChangeOrigin::tool;
        // Files chosen under one account never land in the next one's library.
        options.beforeCommit = guard.beforeCommit();
        // The name is the part after the last slash: "/a/b/c.pdf" is imported as "c.pdf". A
        // failing import leaves this function as an exception and ends the merge in the busy
        // action's error message, while files imported before it stay.
        QCoro::Task<LibraryDocument> import = repository.importFile(path, path.section(QLatin1Char('/'), -1), std::move(options));
        const LibraryDocument document = co_await std::move(import);
        if (!keptIds.contains(document.id())) {
            keptIds.insert(document.id());
            kept.append(document);
        }
    }
    if (!self || !*alive) {
        co_return {};
    }
    co_return kept;
}

QCoro::Task<> LibraryMergeFlow::mergeWholeUsing(QList<LibraryDocument> documents, AccountGenerationGuard guard)
{
    if (documents.size() < 2) {
        co_return;
    }
    const QPointer<QWidget> self(home_.page);
    const std::shared_ptr<bool> alive = home_.alive;
    QCoro::Task<std::optional<detail::MergeRequest>> asking = detail::chooseDocumentsToMerge(home_.page, std::move(documents));
    const std::optional<detail::MergeRequest> request = co_await std::move(asking);
    if (!request || !self || !*alive) {
        co_return;
    }
    DocumentRepository& repository = context_.repository();
    QStringList sources;
    // Follows the order of the dialog's answer, which may differ from the list passed in; it
    // becomes the order of the merged sources.
    for (const LibraryDocument& document : request->documents) {
        sources.append(repository.documentPath(document));
    }
    // From here until the merge is done only locals are used, so the home is not tested again
    // until that wait is over.
    QCoro::Task<QString> temporary = getAppTemporaryDirectory();
    const QString parent = co_await std::move(temporary);
    // Lives in the coroutine's frame until the function returns, so the output file still exists
    // while importMergedAndOpen reads it. An early return or an exception removes the folder as
    // well.
    const MergeWorkFolder work(parent, QStringLiteral("corvilo-unir-"));
    QString output = work.filePath(QStringLiteral("unido.pdf"));
    QCoro::Task<QString> merging = PdfPageOperations().merge(std::move(sources), std::move(output));
    const QString merged = co_await std::move(merging);
    if (!self || !*alive) {
        co_return;
    }
    QCoro::Task<> importing = importMergedAndOpen(merged, request->name, guard);
    co_await std::move(importing);
}

QCoro::Task<> LibraryMergeFlow::mergeSelectedPagesUsing(QList<LibraryDocument> documents, AccountGenerationGuard guard)
{
    // One document is enough here, unlike in mergeWholeUsing.
    if (documents.isEmpty()) {
        co_return;
    }
    const QPointer<QWidget> self(home_.page);
    const std::shared_ptr<bool> alive = home_.alive;
    DocumentRepository* repository = &context_.repository();
    PageMergeDialog::Options options;
    options.documents = std::move(documents);
    // Captures the repository rather than the flow, so the dialog's path lookups do not go through
    // `this`.
    options.pathForDocument = [repository](const LibraryDocument& document) { return repository->documentPath(document); };
    QCoro::Task<std::optional<PageMergeRequest>> asking = choosePagesToMerge(home_.page, std::move(options));
    const std::optional<PageMergeRequest> request = co_await std::move(asking);
    if (!request || !self || !*alive) {
        co_return;
    }
    QCoro::Task<QString> temporary = getAppTemporaryDirectory();
    const QString parent = co_await std::move(temporary);
    // As in mergeWholeUsing, declared before the merge and kept until the import has ended, since
    // the output lies inside it.
    const MergeWorkFolder work(parent, QStringLiteral("corvilo-paginas-"));
    QString output = work.filePath(QStringLiteral("paginas-unidas.pdf"));
    QList<PdfPageSelection> pages = request->pages;
    QCoro::Task<QString> merging = PdfPageOperations().mergeSelectedPages(std::move(pages), std::move(output));
    const QString merged = co_await std::move(merging);
    if (!self || !*alive) {
        co_return;
    }
    QCoro::Task<> importing = importMergedAndOpen(merged, request->name, guard);
    co_await std::move(importing);
}

QCoro::Task<> LibraryMergeFlow::importMergedAndOpen(QString outputPath, QString name, AccountGenerationGuard guard)
{
    const QPointer<QWidget> self(home_.page);
    const std::shared_ptr<bool> alive = home_.alive;
    // Made from one account's documents: dropped without a word once another account is in.
    if (!guard.holds()) {
        co_return;
    }
    LibraryImportOptions options;
    options.origin = LibraryChangeOrigin::user;
    // The test above covers a change of account up to now; this hook carries the same guard into
    // the import, which suspends and may see the change later.
    options.beforeCommit = guard.beforeCommit();
    // Stays empty when the import failed under another account; the test after the catch then ends
    // the merge quietly.
    std::optional<LibraryDocument> document;
    try {
        QCoro::Task<LibraryDocument> import =
            context_.repository().importFile(outputPath, safePdfFilename(name), std::move(options));
        document = co_await std::move(import);
    } catch (...) {
        // With the account unchanged the failure is real and goes on to the busy action, which
        // shows it. Otherwise the refusal is the expected end and is swallowed.
        if (guard.holds()) {
            throw;
        }
    }
    if (!document || !self || !*alive) {
        co_return;
    }
    QCoro::Task<> opening = home_.open(std::move(*document));
    co_await std::move(opening);
}

} // namespace app
