/*
 * Runs one tab of a PDF reader: it creates the viewer, lays editor layers over its pages and keeps
 * the chrome and the menu in step with the tab's state. Signals from the reader adapter, the
 * placement slots and the repository lead to rebuild(), which passes the state on. The slots are
 * shared: the page tests them to decide whether the tab is busy, while the overlay layers turn
 * their values into widgets. Showing another source file goes through reloadViewer(), which puts a
 * new adapter and viewer in place before the old pair is destroyed. Deferred callbacks hold the
 * page weakly and test it first.
 */
#include "palvex_pdf/ui/reader/reader_document_page.h"

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/pdf/annotation_writer.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/pdf_inline_note_placement.h"
#include "palvex_pdf/ui/reader/pdf_inline_placement.h"
#include "palvex_pdf/ui/reader/pdf_inline_text_draft.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"

#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr double kRevealMargin = 12;

// The part of a placement the user works with: a note's marker and card, a frame with its handle,
// bar and banner. Empty for other content.
QRect placementFocusRect(const QWidget& content)
{
    // Starts as a null rectangle, and uniting with a null rectangle gives the other operand, so
    // the first visible part sets the bounds. If no part is visible the result stays empty, which
    // revealPlacement() takes as nothing to scroll to.
    QRect focus;
    const auto add = [&](const QWidget* part) {
        if (part != nullptr && part->isVisible()) {
            focus |= QRect(part->mapTo(&content, QPoint(0, 0)), part->size());
        }
    };
    if (const auto* note = qobject_cast<const PdfInlineNotePlacement*>(&content)) {
        add(note->marker());
        add(note->card());
    } else if (const auto* frame = qobject_cast<const PdfInlinePlacement*>(&content)) {
        add(frame->boxWidget());
        add(frame->handle());
        add(frame->bar());
        add(frame->errorBanner());
    }
    return focus;
}

// Scrolls the viewer showing a placement that has just begun until its working part is in sight
// ("Place" out of view looks dead); a small margin keeps it off the view's very edge.
void revealPlacement(QWidget* content)
{
    PdfPageView* view = nullptr;
    // The distance to the viewer varies: content may be a child of its layer or, with a reach, the
    // layer's sibling. Walking up the parents covers both cases.
    for (QWidget* up = content->parentWidget(); up != nullptr && view == nullptr; up = up->parentWidget()) {
        view = qobject_cast<PdfPageView*>(up);
    }
    const QRect focus = placementFocusRect(*content);
    if (view == nullptr || focus.isEmpty()) {
        return;
    }
    // The focus rectangle is in the content's coordinates and reveal() is given viewport
    // coordinates; going through global coordinates joins the two whatever widgets lie between.
    const QPoint topLeft = view->viewport()->mapFromGlobal(content->mapToGlobal(focus.topLeft()));
    view->reveal(QRectF(QRect(topLeft, focus.size())), kRevealMargin);
}

// Shows the slot's content on its page only; empty (and hidden, so taps reach the page) otherwise.
// Content with a reach stands beside the layer in the viewer, over the page and that much around
// it, and follows the layer as the page moves.
class ReaderOverlayLayer final : public QWidget {
public:
    ReaderOverlayLayer(QWidget* parent, ReaderPlacementSlot& slot, const QRectF& pageRect, const PdfViewerPage& page)
        : QWidget(parent), slot_(&slot), pageRect_(pageRect), page_(page)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layers of a slot on different pages all hear the same signal, and each decides for
        // itself whether the value belongs to its page.
        connect(&slot, &ReaderPlacementSlot::changed, this, &ReaderOverlayLayer::rebuildContent);
        // The slot may already hold a value when this layer is created, for instance after the
        // viewer was reloaded, and no signal would announce it.
        rebuildContent();
    }

    ~ReaderOverlayLayer() override
    {
        // Content beside the layer is not its child.
        if (content_ && content_->parentWidget() != this) {
            delete content_.data();
        }
    }

protected:
    // Content placed beside the layer is a sibling, so Qt does not move, resize or show it along
    // with the layer. These event handlers pass such changes on.
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        placeBeside();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeBeside();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        placeBeside();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        // A child disappears together with its layer; a sibling has to be hidden explicitly or it
        // would stay on screen without its page.
        if (content_ && content_->parentWidget() != this) {
            content_->hide();
        }
    }

private:
    // Brings the widget in line with the slot: update in place if the content accepts the value,
    // otherwise retire the old widget and build a new one if the placement lies on this page.
    void rebuildContent()
    {
        const auto& value = slot_->value();
        // With a placement on page index 2, this is true in the layer of page 2 and false in the
        // layer of page 3, which then drops its content and hides.
        const bool here = value && value->pageIndex == page_.pageIndex() && slot_->contentBuilder();
        // An accepted update returns before anything is torn down, so the widget keeps its mouse
        // grab and focus. A missing updater or a false result falls through to a rebuild.
        if (here && content_ && slot_->contentUpdater() && slot_->contentUpdater()(content_, *value)) {
            return;
        }
        if (content_) {
            // Later: the change may come from inside the content's own event handling.
            content_->hide();
            // Deletion waits for the event loop, but content_ is cleared right after this, so the
            // geometry code below no longer touches the retired widget.
            content_->deleteLater();
            content_ = nullptr;
        }
        if (here) {
            content_ = slot_->contentBuilder()(this, pageRect_, page_);
            if (content_ != nullptr) {
                // The reach is copied when the content is built, so geometry updates use the value
                // this content was made with.
                reach_ = slot_->contentReach();
                // setParent() hides a widget, so content moved beside the layer stays invisible
                // until placeBeside() shows it. Without a parent to move to, the content goes into
                // the layer's own layout.
                if (reach_ > 0 && parentWidget() != nullptr) {
                    content_->setParent(parentWidget());
                } else {
                    layout()->addWidget(content_);
                }
            }
        }
        // Must come before placeBeside(), which copies the layer's visibility to the content
        // beside it.
        setVisible(here && content_ != nullptr);
        placeBeside();
        // takeRevealRequest() clears the request, so it stands last in the condition: a layer of
        // another page, or one whose builder returned null, must not use it up.
        if (here && content_ != nullptr && slot_->takeRevealRequest()) {
            // Once the content has laid itself out at its place.
            QWidget* content = content_;
            // The content is the context object of the queued call, so Qt drops the call if the
            // widget is deleted before it runs.
            QMetaObject::invokeMethod(content, [content] { revealPlacement(content); }, Qt::QueuedConnection);
        }
    }

    void placeBeside()
    {
        if (content_ && content_->parentWidget() != this) {
            // For example, a layer at (100, 50) sized 600 by 800 with a reach of 40 gives content
            // at (60, 10) sized 680 by 880. The layer and the content share a parent, so
            // geometry() needs no mapping.
            content_->setGeometry(geometry().adjusted(-reach_, -reach_, reach_, reach_));
            content_->setVisible(isVisible());
            content_->raise();
        }
    }

    QPointer<ReaderPlacementSlot> slot_;
    QRectF pageRect_;
    PdfViewerPage page_;
    // Weak because content beside the layer belongs to the layer's parent, which may delete it
    // before the layer's own destructor runs.
    QPointer<QWidget> content_;
    int reach_ = 0;
};

// Menu commands hold the page weakly: a command left in a menu never reaches a closed tab.
QCoro::Task<> runReaderPageCommand(QPointer<ReaderDocumentPage> page, QCoro::Task<> (ReaderDocumentPage::*command)())
{
    // Tested when the command is invoked, which may be long after the menu stored it; for a page
    // that is gone the task simply finishes.
    if (page) {
        co_await (page.data()->*command)();
    }
}

// A coroutine of its own, so nothing it uses lives in a lambda's captures.
QCoro::Task<> writeSearchHighlight(QString source, QString output, PdfHighlightTarget target, QString text)
{
    std::vector<pdf::PdfRect> rects;
    for (const PdfMarkRect& r : target.rects) {
        // The order is left, bottom, right, top, unlike the left, top order of Qt rectangles.
        rects.push_back(pdf::PdfRect{r.left, r.bottom, r.right, r.top});
    }
    // Lives in the coroutine's frame, so it outlasts the awaited write below.
    const PdfAnnotationWriter writer;
    // The search text becomes the annotation's contents; an empty text is passed as no value and
    // not as an empty string.
    std::optional<QString> contents;
    if (!text.isEmpty()) {
        contents = text;
    }
    co_await writer.addHighlight(std::move(source), std::move(output), target.pageIndex, std::move(rects), std::move(contents));
}

} // namespace

void ReaderPlacementSlot::set(std::optional<Placement> value)
{
    // Reads the old value_, so it must run before the assignment. Empty to a value raises the
    // request; value to value keeps a request no layer has taken yet but raises no new one, so
    // dragging does not scroll the view; clearing the slot drops it.
    revealRequested_ = value.has_value() && (revealRequested_ || !value_.has_value());
    value_ = std::move(value);
    // Emitted last, so listeners that read value() see the new state.
    emit changed();
}

ReaderDocumentPage::ReaderDocumentPage(const AppContext& context, ReaderDocumentPageParams params, QWidget* parent)
    : QWidget(parent), context_(context), params_(std::move(params)), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("reader-document-page-") + params_.document.id());
    layout_->setContentsMargins(0, 0, 0, 0);
    const QPointer<ReaderDocumentPage> self(this);
    // Wraps a member coroutine so that the menu holds a weak pointer and a member pointer, never
    // the page itself.
    auto command = [self](QCoro::Task<> (ReaderDocumentPage::*member)()) {
        return makeMenuCallback([self, member] { return runReaderPageCommand(self, member); });
    };
    menuCallbacks_.openPdf = command(&ReaderDocumentPage::importPdf);
    menuCallbacks_.print = command(&ReaderDocumentPage::print);
    menuCallbacks_.exportPdf = command(&ReaderDocumentPage::exportPdf);
    menuCallbacks_.find = makeMenuCallback([self]() -> QCoro::Task<> {
        if (self) {
            self->focusSearch();
        }
        co_return;
    });
    menuCallbacks_.findNext = makeMenuCallback([self] {
        // Both branches must yield a task the caller can await; without a page or a reader it is
        // one that finishes at once. That inner lambda captures nothing, so its coroutine does not
        // depend on the temporary lambda object.
        return self && self->reader_ ? self->reader_->nextMatch() : []() -> QCoro::Task<> { co_return; }();
    });
    menuCallbacks_.findPrevious = makeMenuCallback([self] {
        return self && self->reader_ ? self->reader_->previousMatch() : []() -> QCoro::Task<> { co_return; }();
    });

    PdfReaderAdapter::Options options;
    options.timers = &context_.timers();
    reader_ = std::make_unique<PdfReaderAdapter>(options);
    connect(reader_.get(), &PdfReaderAdapter::changed, this, &ReaderDocumentPage::refresh);
    // Must exist before buildViewer() and rebuild(), which both use it.
    chrome_ = new ReaderDocumentChrome(*this, *layout_);
    for (ReaderPlacementSlot* slot : {&textDraft_, &imagePlacement_, &noteDraft_, &signaturePlacement_}) {
        connect(slot, &ReaderPlacementSlot::changed, this, &ReaderDocumentPage::rebuild);
    }
    installPlacementEditors();
    // A favourite or a rename made in the library shows at once.
    connect(&context_.repository(), &DocumentRepository::changed, this, &ReaderDocumentPage::rebuild);
    buildViewer();
    rebuild();
    // An inactive tab registers nothing here; setActive() does it later.
    if (params_.active) {
        registerMenu();
    }
    if (params_.initialTool == ReaderTool::pdfToWord) {
        // The Word hand-off reads the file itself: it does not wait for the viewer.
        initialToolStarted_ = true;
        // Other initial tools start from refresh() once the document is ready. The flag set above
        // keeps refresh() from starting this one a second time.
        afterNextFrame(this, [self] {
            if (self) {
                self->runInitialTool(ReaderTool::pdfToWord);
            }
        });
    }
}

// The order matters: signals are cut first, so that clearing the slots and disposing the reader
// cannot call rebuild() or refresh() on a page being destroyed. The slots are emptied next, then
// the reader, the viewer and the staged file go.
ReaderDocumentPage::~ReaderDocumentPage()
{
    menuRegistration_.reset();
    disconnect(&context_.repository(), nullptr, this, nullptr);
    for (ReaderPlacementSlot* slot : {&textDraft_, &imagePlacement_, &noteDraft_, &signaturePlacement_}) {
        // Removes the connections to this page only. The overlay layers stay connected, so the
        // set() calls below still make them let go of their content.
        slot->disconnect(this);
    }
    textDraft_.set(std::nullopt);
    imagePlacement_.set(std::nullopt);
    noteDraft_.set(std::nullopt);
    signaturePlacement_.set(std::nullopt);
    if (reader_) {
        reader_->disconnect(this);
        reader_->dispose();
    }
    // The viewer closes its document before the draft it reads goes.
    delete viewer_.data();
    // A draft still staged at this point exists only as a temporary file of this tab, and it goes
    // with the tab.
    if (stagedFile_) {
        QFile::remove(*stagedFile_);
    }
}

LibraryDocument ReaderDocumentPage::document() const
{
    // Matched by id because the name or favourite state in params_ may be out of date. A record
    // the repository does not list, such as a preview's transient one, falls back to the tab's own
    // copy.
    for (const LibraryDocument& record : context_.repository().documents()) {
        if (record.id() == params_.document.id()) {
            return record;
        }
    }
    return params_.document;
}

QString ReaderDocumentPage::sourcePath() const
{
    if (stagedFile_) {
        return *stagedFile_;
    }
    if (params_.preview) {
        return params_.preview->path();
    }
    return context_.repository().documentPath(params_.document);
}

bool ReaderDocumentPage::isDocumentReady() const { return reader_ && reader_->isReady(); }

PdfPageView* ReaderDocumentPage::viewer() const { return viewer_; }

// True while an operation or an on-page editor holds the file. A move in progress is not counted;
// canMoveDocument() tests that flag itself.
bool ReaderDocumentPage::fileBusy() const
{
    if (flags_.printing || flags_.editing || flags_.fileOperationRunning || flags_.exporting) {
        return true;
    }
    // The text tool counts through its session flag and not through its slot, so the tab is also
    // busy while the tool is on without an open draft.
    return markToMove.has_value() || flags_.textSessionActive || imagePlacement_.holdsValue() || noteDraft_.holdsValue() ||
           signaturePlacement_.holdsValue();
}

// Looser than fileBusy(). With textSessionActive as the sole flag set, fileBusy() is true but the
// session is idle, so the result is false; once committingText is set too, the result is true.
bool ReaderDocumentPage::saveBlocked() const
{
    if (!fileBusy()) {
        return false;
    }
    // An idle text session alone does not keep the user from saving.
    const bool idleTextSession = flags_.textSessionActive && !flags_.lookingUpText && !flags_.committingText && !flags_.editing &&
                                 !flags_.fileOperationRunning && !flags_.exporting && !flags_.printing;
    return !idleTextSession;
}

bool ReaderDocumentPage::hasUncommittedTextEdit() const
{
    // The shared pointer keeps the draft alive during the checks, and a disposed draft is ruled
    // out before its changes are read.
    const std::shared_ptr<PdfInlineTextDraft> draft = heldTextDraft();
    return draft && !draft->isDisposed() && draft->hasChanges();
}

bool ReaderDocumentPage::canMoveDocument() const
{
    return context_.repository().isAccessible() && !fileBusy() && !flags_.moving;
}

bool ReaderDocumentPage::railBusy() const
{
    return flags_.editing || flags_.exporting || flags_.printing || flags_.fileOperationRunning || markToMove.has_value();
}

// An explicitly set message wins. The Word status stands in for it only while an export runs.
std::optional<QString> ReaderDocumentPage::activeProgressMessage() const
{
    if (progressMessage_) {
        return progressMessage_;
    }
    // The status is recognised by its translated text, so whoever sets it must use this same key,
    // and a change to how it is set has to be matched here.
    if (flags_.exporting && wordStatus && *wordStatus != app::tr(this, QStringLiteral("reader.wordAlreadyOpening"))) {
        return wordStatus;
    }
    return std::nullopt;
}

void ReaderDocumentPage::setSearchVisible(bool visible)
{
    if (searchVisible_ != visible) {
        searchVisible_ = visible;
        rebuild();
    }
}

void ReaderDocumentPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    chrome_->fitOverlay();
}

// An action is null when it is unavailable. Opening a file needs an idle tab but no loaded
// document, and searching needs a loaded document but no idle tab. While a document is still
// loading in an idle tab, openPdf is set and the other five are null.
DesktopMenuActions ReaderDocumentPage::menuActions() const
{
    const bool ready = isDocumentReady();
    const bool idle = !fileBusy();
    DesktopMenuActions actions;
    actions.openPdf = idle ? menuCallbacks_.openPdf : nullptr;
    actions.print = ready && idle ? menuCallbacks_.print : nullptr;
    actions.exportPdf = ready && idle ? menuCallbacks_.exportPdf : nullptr;
    actions.find = ready ? menuCallbacks_.find : nullptr;
    actions.findNext = ready ? menuCallbacks_.findNext : nullptr;
    actions.findPrevious = ready ? menuCallbacks_.findPrevious : nullptr;
    return actions;
}

// Stores the text without refreshing anything; a caller that wants it shown at once calls
// rebuild() afterwards.
void ReaderDocumentPage::setProgressMessage(std::optional<QString> message)
{
    progressMessage_ = std::move(message);
}

// Keeps the menu registration tied to the active state: it is made on activation and released on
// deactivation, and rebuild() updates the menu only while both hold.
void ReaderDocumentPage::setActive(bool active)
{
    if (params_.active == active) {
        return;
    }
    params_.active = active;
    if (active) {
        registerMenu();
    } else {
        menuRegistration_.reset();
    }
}

void ReaderDocumentPage::registerMenu()
{
    // Guards against a second registration while one is held. The context's controller takes
    // precedence over the shared instance.
    if (!menuRegistration_) {
        DesktopMenuController& controller = context_.menu() != nullptr ? *context_.menu() : DesktopMenuController::instance();
        menuRegistration_ = controller.registerActions(menuActions());
    }
}

void ReaderDocumentPage::buildViewer()
{
    const QPointer<ReaderDocumentPage> self(this);
    // The path is read once, here, so a change of source needs reloadViewer(). The callbacks give
    // harmless answers after the page is gone: tap not handled, no overlays, no text session.
    viewer_ = reader_->viewer(
        sourcePath(), [self](const PdfPageTap& tap) { return self && self->handlePageTap(tap); },
        [self](QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page) {
            return self ? self->buildOverlays(parent, pageRect, page) : std::vector<QWidget*>{};
        },
        [self] { return self && self->flags_.textSessionActive; }, this);
    viewer_->setObjectName(QStringLiteral("reader-viewer"));
    viewer_->setProperty("sourcePath", sourcePath());
    chrome_->viewport()->setViewer(viewer_);
}

// Creates one layer per slot for the given page. The layers are children of `parent`, which
// deletes them, and each stays hidden until its slot holds a placement on this page.
std::vector<QWidget*> ReaderDocumentPage::buildOverlays(QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page)
{
    // Text, image, note, signature: later layers lie above earlier ones.
    return {new ReaderOverlayLayer(parent, textDraft_, pageRect, page), new ReaderOverlayLayer(parent, imagePlacement_, pageRect, page),
            new ReaderOverlayLayer(parent, noteDraft_, pageRect, page), new ReaderOverlayLayer(parent, signaturePlacement_, pageRect, page)};
}

// Replaces the adapter and the viewer so that the current sourcePath() is shown, carrying the view
// position over. The old pair lives until after the next frame.
void ReaderDocumentPage::reloadViewer(bool fitPage)
{
    // Ownership passes to a raw pointer because the old adapter must outlive this method; the
    // callback at the end deletes it.
    PdfReaderAdapter* old = reader_.release();
    PdfPageView* oldViewer = viewer_;
    PdfReaderAdapter::Options options;
    options.timers = &context_.timers();
    // A document that had not finished loading has no position worth restoring, so the new viewer
    // then starts without one.
    options.restoreView = isDocumentReady() || old->isReady() ? old->viewState() : std::nullopt;
    options.fitPageOnRestore = fitPage;
    reader_ = std::make_unique<PdfReaderAdapter>(options);
    connect(reader_.get(), &PdfReaderAdapter::changed, this, &ReaderDocumentPage::refresh);
    // Otherwise a late change in the old adapter would call refresh(), which reads the new one.
    old->disconnect(this);
    if (oldViewer != nullptr) {
        chrome_->viewport()->removeViewer(oldViewer);
        oldViewer->hide();
    }
    buildViewer();
    rebuild();
    // The old viewer may still be reading its file in the frame being drawn.
    const QPointer<PdfPageView> retired(oldViewer);
    afterNextFrame(this, [old, retired] {
        // The adapter is disposed and deleted before its viewer goes, and the viewer is held
        // weakly, so deleting it is a no-op if something else has already done so.
        old->dispose();
        delete old;
        delete retired.data();
    });
}

// Runs on each change of the adapter. It starts a waiting initial tool once the document is ready
// and picks a first search match; once a match is current that test fails, so repeated changes do
// not advance the search.
void ReaderDocumentPage::refresh()
{
    if (!initialToolStarted_ && params_.initialTool && isDocumentReady()) {
        // Set before the tool is scheduled, because the adapter may report further changes before
        // the next frame.
        initialToolStarted_ = true;
        const QPointer<ReaderDocumentPage> self(this);
        const ReaderTool tool = *params_.initialTool;
        afterNextFrame(this, [self, tool] {
            if (self) {
                self->runInitialTool(tool);
            }
        });
    }
    // The first match found is the current one at once: counted as 1, shown, and ready to be
    // highlighted without a "next" first.
    if (reader_->matchCount() > 0 && !reader_->currentMatchNumber()) {
        (void)reader_->nextMatch();
    }
    rebuild();
}

// The common end of state changes. During construction it runs before registerMenu(), so the
// registration may still be null here.
void ReaderDocumentPage::rebuild()
{
    if (params_.active && menuRegistration_) {
        menuRegistration_->update(menuActions());
    }
    updateSignaturePanel();
    chrome_->updateState();
}

// The order sets the priority: the text tool, then a held placement, then a mark waiting to be
// moved, then notes. True means the tap was used up here.
bool ReaderDocumentPage::handlePageTap(const PdfPageTap& tap)
{
    if (flags_.textSessionActive) {
        beginInlineTextAt(tap);
        return true;
    }
    // The tap is swallowed, so that no note opens and no mark is placed behind an editor that is
    // still open.
    if (imagePlacement_.holdsValue() || noteDraft_.holdsValue() || signaturePlacement_.holdsValue()) {
        return true;
    }
    if (markToMove) {
        return placeMark(tap);
    }
    if (!flags_.editing && !flags_.fileOperationRunning) {
        // The lookup is a coroutine that is not awaited, so its outcome is unknown here and the
        // tap is still reported as unhandled.
        openNoteAt(tap);
    }
    return false;
}

void ReaderDocumentPage::showSnackBar(const QString& text)
{
    SnackBarRequest request;
    request.text = text;
    SnackBarQueue::of(this).show(std::move(request));
}

void ReaderDocumentPage::showError(const std::exception_ptr& error)
{
    const QString message = localizedOperationError(AppStrings::of(this), error);
    showSnackBar(app::trArgs(this, QStringLiteral("reader.cannotComplete"), {{QStringLiteral("message"), message}}));
}

void ReaderDocumentPage::runInitialTool(ReaderTool tool)
{
    emit initialToolStarted(tool);
    // The tools are coroutines started without being awaited, so this method returns when the
    // chosen one first suspends. There is no default case, which lets the compiler warn about a
    // tool that is not listed.
    switch (tool) {
    case ReaderTool::pdfToWord: openPdfInWord(); break;
    case ReaderTool::pdfToExcel: exportOffice(); break;
    case ReaderTool::pdfToJpg: exportImages(QStringLiteral("jpg")); break;
    case ReaderTool::pdfToPng: exportImages(QStringLiteral("png")); break;
    case ReaderTool::split: splitPdf(); break;
    case ReaderTool::edit: chooseEditAction(); break;
    case ReaderTool::compress: compressPdf(); break;
    case ReaderTool::watermark: watermarkPdf(); break;
    case ReaderTool::rotate: rotatePdf(); break;
    case ReaderTool::sign: sign(); break;
    }
}

// The staged edits live in reader_document_edits.cpp, the file actions in reader_file_actions.cpp,
// the page operations in reader_page_operations.cpp, the conversions in reader_conversions.cpp.

void ReaderDocumentPage::focusSearch()
{
    if (!isVisible()) {
        return;
    }
    setSearchVisible(true);
    const QPointer<ReaderDocumentPage> self(this);
    // The search field has just been made visible, so focus waits for a frame. The tab may be
    // closed or hidden in the meantime, hence the second check.
    afterNextFrame(this, [self] {
        if (self && self->isVisible()) {
            self->chrome_->toolbar()->searchField()->setFocus(Qt::ShortcutFocusReason);
        }
    });
}

QCoro::Task<> ReaderDocumentPage::toggleFavorite()
{
    // A preview has no library record to mark.
    if (params_.preview) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    // The repository and the id are fetched before the await, because the page may be gone when
    // the coroutine resumes; from then on members are used only after testing `self`.
    DocumentRepository& repository = context_.repository();
    const QString id = document().id();
    try {
        co_await repository.toggleFavorite(id);
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
    if (self) {
        rebuild();
    }
}

QCoro::Task<> ReaderDocumentPage::highlightCurrentMatch()
{
    // Without a reader or a current match there is nothing to highlight, and no copy is made.
    const std::optional<PdfHighlightTarget> target = reader_ ? reader_->currentHighlightTarget() : std::nullopt;
    if (!target) {
        co_return;
    }
    // Trimmed, so " tax " is stored as "tax", while a field holding only spaces gives an empty
    // text and the highlight carries no contents.
    const QString text = chrome_->toolbar()->searchField()->text().trimmed();
    // Target and text are copied into the lambda and from there into the coroutine's parameters,
    // so a later change of the search does not alter the copy being written.
    EditOperation edit = [target = *target, text](QString source, QString output) {
        return writeSearchHighlight(std::move(source), std::move(output), target, text);
    };
    co_await createAnnotatedCopy(std::move(edit));
}

} // namespace app
