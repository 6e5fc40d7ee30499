// The home's hand-offs to the reader: library documents, previews of PDF files opened from this
// computer or the desktop's open requests (queued while a busy action runs), and the sample PDF.
#include "palvex_pdf/ui/home/library_page.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/file_type_group.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace app {

namespace {

// The application's own sample PDF, offered while the library is empty.
constexpr char homeExampleAsset[] = ":/assets/ejemplo.pdf";

// Takes the list by value, so the coroutine keeps it across its waits whatever the caller does
// with its own. The previews are disposed of one after another.
QCoro::Task<> disposeHomePreviews(std::vector<StagedPdfPreview> previews)
{
    for (const StagedPdfPreview& preview : previews) {
        QCoro::Task<> disposal = preview.dispose();
        co_await std::move(disposal);
    }
}

} // namespace

// A list of one document, so both entry points share the same path through openMany.
QCoro::Task<> LibraryPage::open(LibraryDocument document, std::optional<ReaderTool> initialTool)
{
    return openMany({std::move(document)}, initialTool);
}

// Offers the documents to an open reader window first. Only when none takes them are they marked
// as opened, added to the home's workspace and shown in a new window together with the tabs
// already there.
QCoro::Task<> LibraryPage::openMany(QList<LibraryDocument> documents, std::optional<ReaderTool> initialTool)
{
    if (documents.isEmpty()) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    DocumentRepository& repository = context_.repository();
    // The offer consumes its list, so it gets a copy: the originals are needed below if it is
    // declined.
    QList<LibraryDocument> offered = documents;
    QCoro::Task<bool> offer = ReaderPage::openInActiveWorkspace(repository, std::move(offered));
    const bool opened = co_await std::move(offer);
    if (opened) {
        co_return;
    }
    for (const LibraryDocument& document : documents) {
        QString id = document.id();
        QCoro::Task<> mark = repository.markOpened(std::move(id));
        co_await std::move(mark);
        // Checked after each wait, before the members are touched. Documents marked up to then
        // stay marked.
        if (!self || !*alive) {
            co_return;
        }
        // Tabs are unique by id and keep their order: a workspace of A, B that is given B, C
        // becomes A, B, C, with C active as the last one asked for.
        const bool listed = std::any_of(workspaceDocuments_.begin(), workspaceDocuments_.end(),
                                        [&document](const LibraryDocument& d) { return d.id() == document.id(); });
        if (!listed) {
            workspaceDocuments_.append(document);
        }
    }
    activeDocumentId_ = documents.last().id();
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        co_return;
    }
    ReaderPageOptions options{.document = documents.last(),
                              .initialTool = initialTool,
                              .documents = workspaceDocuments_,
                              .activeDocumentId = activeDocumentId_};
    // The reader may call this long after this coroutine has ended, so everything it needs is
    // captured by value, and it checks for the home on each call.
    options.onSessionChanged = [self, alive](QList<LibraryDocument> tabs, std::optional<QString> selectedId) {
        // The reader's report only: the home is not rebuilt for it.
        if (self && *alive) {
            self->workspaceDocuments_ = std::move(tabs);
            self->activeDocumentId_ = std::move(selectedId);
        }
    };
    // The reader's closing is not awaited, only one frame. A busy action that opened the reader
    // therefore ends while the window is still in use.
    navigator->pushWithoutResult(new ReaderPage(context_, std::move(options)));
    QCoro::Task<> frame = nextFrame(this);
    co_await std::move(frame);
}

// A normal return means the previews are taken care of: a reader has them, or they were disposed
// of here. Only an exception leaves them to the caller, as openStaged relies on.
QCoro::Task<> LibraryPage::openPreviews(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool)
{
    if (previews.empty()) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    std::vector<StagedPdfPreview> offered = previews;
    QCoro::Task<bool> offer = ReaderPage::openPreviewsInActiveWorkspace(context_.repository(), std::move(offered), initialTool);
    const bool opened = co_await std::move(offer);
    if (opened) {
        co_return;
    }
    // Without a home or a navigator no window can be opened, so the previews are disposed of here
    // and the call still ends normally.
    Navigator* navigator = self && *alive ? Navigator::of(self) : nullptr;
    if (navigator == nullptr) {
        QCoro::Task<> disposal = disposeHomePreviews(std::move(previews));
        co_await std::move(disposal);
        co_return;
    }
    const QPointer<LibraryPage> home(this);
    const LibraryDocument shown = ReaderPage::previewDocument(previews.back());
    // Read before the list is moved into the options below, which leaves nothing to ask. The last
    // preview is the one shown: of P and Q, Q becomes the active tab.
    const QString shownId = previews.back().id();
    ReaderPageOptions options{.document = shown,
                              .initialTool = initialTool,
                              .documents = workspaceDocuments_,
                              .previews = std::move(previews),
                              .activeDocumentId = shownId};
    options.onSessionChanged = [home, alive](QList<LibraryDocument> tabs, std::optional<QString> selectedId) {
        if (home && *alive) {
            home->workspaceDocuments_ = std::move(tabs);
            home->activeDocumentId_ = std::move(selectedId);
        }
    };
    navigator->pushWithoutResult(new ReaderPage(context_, std::move(options)));
    QCoro::Task<> frame = nextFrame(this);
    co_await std::move(frame);
}

// Paths are kept in order of arrival. If draining cannot start now, the path simply waits in the
// queue.
void LibraryPage::enqueueOpenPath(const QString& path)
{
    openQueue_.push_back(path);
    drainOpenQueue();
}

// Starts a drain unless one is running, another action is busy or the home is being destroyed.
void LibraryPage::drainOpenQueue()
{
    if (drainingOpenQueue_ || busy_ || !*alive_) {
        return;
    }
    // Set before the call, because a QCoro task starts running at once and may lead back here
    // before it returns. The task object can be dropped: the coroutine carries on without it.
    drainingOpenQueue_ = true;
    QCoro::Task<> passes = runOpenPasses();
    (void)passes;
}

QCoro::Task<> LibraryPage::runOpenPasses()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<> pass = withBusy([self]() -> QCoro::Task<> { return self ? self->openQueuedPaths() : homeNothingToDo(); });
    co_await std::move(pass);
    if (!self || !*alive) {
        co_return;
    }
    // Cleared before the queue is looked at again. Paths that came in during the hand-off to the
    // reader were turned away by this flag, and with it still set the call below would return at
    // once and leave them waiting.
    drainingOpenQueue_ = false;
    if (!openQueue_.empty()) {
        drainOpenQueue();
    }
}

// Stages every queued path first and then opens the results together. With three paths of which
// the second fails, one error is shown and the other two arrive as tabs in one hand-off.
QCoro::Task<> LibraryPage::openQueuedPaths()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    std::vector<StagedPdfPreview> staged;
    // Paths that arrive while this pass stages others join it.
    while (self && *alive && !openQueue_.empty()) {
        const QString path = openQueue_.front();
        // Removed before staging, so a file that fails is not tried again.
        openQueue_.pop_front();
        try {
            QCoro::Task<StagedPdfPreview> stage = stagePdfPreview(path);
            staged.push_back(co_await std::move(stage));
        } catch (...) {
            if (self && *alive) {
                self->showError(std::current_exception());
            }
        }
    }
    if (staged.empty()) {
        co_return;
    }
    // The home may have gone during the last staging; what was staged by then has no reader to go
    // to and is disposed of.
    if (!self || !*alive) {
        QCoro::Task<> disposal = disposeHomePreviews(std::move(staged));
        co_await std::move(disposal);
        co_return;
    }
    QCoro::Task<> opening = openStaged(std::move(staged));
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::openStaged(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool)
{
    std::exception_ptr failure;
    try {
        // openPreviews consumes what it is given, so it gets a copy and the original list remains
        // for the clean-up after a failure.
        std::vector<StagedPdfPreview> handed = previews;
        QCoro::Task<> opening = openPreviews(std::move(handed), initialTool);
        co_await std::move(opening);
    } catch (...) {
        // Only remembered here, since C++ allows no co_await inside a catch handler and the
        // disposal has to be awaited. It is thrown again afterwards so that withBusy can show it.
        failure = std::current_exception();
    }
    if (failure) {
        // Still in the home's hands: no private folder may stay behind.
        QCoro::Task<> disposal = disposeHomePreviews(std::move(previews));
        co_await std::move(disposal);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LibraryPage::importPdf()
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self]() -> QCoro::Task<> { return self ? self->importPdfNow() : homeNothingToDo(); });
}

// A panel closed without a choice gives no path and ends the action silently. The preview is named
// after the chosen file, without its folder.
QCoro::Task<> LibraryPage::importPdfNow()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<std::optional<QString>> choose = context_.filePanels().openFile(this, {FileTypeGroup::pdf()});
    const std::optional<QString> path = co_await std::move(choose);
    if (!path || !self || !*alive) {
        co_return;
    }
    QCoro::Task<> opening = stageAndOpen(*path, QFileInfo(*path).fileName());
    co_await std::move(opening);
}

// The two steps fail differently: an exception while staging goes straight to the caller with no
// preview to clean up, and one while opening passes through openStaged, which disposes of the
// preview first.
QCoro::Task<> LibraryPage::stageAndOpen(QString path, std::optional<QString> displayName, std::optional<ReaderTool> tool)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<StagedPdfPreview> stage = stagePdfPreview(std::move(path), std::move(displayName));
    StagedPdfPreview preview = co_await std::move(stage);
    if (!self || !*alive) {
        QCoro::Task<> disposal = preview.dispose();
        co_await std::move(disposal);
        co_return;
    }
    QCoro::Task<> opening = openStaged({preview}, tool);
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::openExample()
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self]() -> QCoro::Task<> { return self ? self->openExampleNow() : homeNothingToDo(); });
}

// Unlike importPdfNow, this makes a real library document, so it goes through open and not through
// a preview.
QCoro::Task<> LibraryPage::openExampleNow()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QFile asset(QString::fromLatin1(homeExampleAsset));
    // The path lies in the application's own Qt resources, so a failure here concerns the build
    // and not the user's files. The exception is shown by withBusy.
    if (!asset.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("the sample PDF is missing from the application"));
    }
    const QByteArray bytes = asset.readAll();
    LibraryImportOptions options;
    options.origin = LibraryChangeOrigin::tool;
    QCoro::Task<LibraryDocument> import =
        context_.repository().importStream(singleChunk(bytes), app::tr(this, QStringLiteral("home.exampleFilename")), std::move(options));
    LibraryDocument document = co_await std::move(import);
    // If the home is gone by now, the imported document stays in the library and is just not
    // opened.
    if (!self || !*alive) {
        co_return;
    }
    QCoro::Task<> opening = open(std::move(document));
    co_await std::move(opening);
}

} // namespace app
