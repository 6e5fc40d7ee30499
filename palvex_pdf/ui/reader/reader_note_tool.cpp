// The reader tab's sticky notes: placing a new note as one staged edit of the session, and opening
// the note under a tap.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/annotation_writer.h"
#include "palvex_pdf/pdf/pdf_note_hit_test.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/window_height_share.h"
#include "palvex_pdf/ui/reader/pdf_inline_note_placement.h"
#include "palvex_pdf/ui/reader/reader_annotation_listing.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QCoroSignal>
#include <QLabel>
#include <QScrollArea>

namespace app {

namespace {

// The note dialog's width and its share of the window's height at most.
constexpr int kNoteDialogWidth = 440;
constexpr double kNoteDialogHeightShare = 0.5;

// A coroutine of its own with copied arguments: the placement that calls it may be deleted (with
// its callables) before it ends.
QCoro::Task<> applyPlacedNote(QPointer<ReaderDocumentPage> tab, std::shared_ptr<PdfInlineNoteDraft> draft, double x, double y,
                              QString text)
{
    if (tab) {
        QCoro::Task<> applying = tab->applyInlineNote(std::move(draft), std::move(text), x, y);
        co_await std::move(applying);
    }
}

QCoro::Task<> writeInlineNote(QString source, QString output, qint64 pageIndex, QString text, double x, double y)
{
    const PdfAnnotationWriter writer;
    QCoro::Task<QString> writing = writer.addNote(std::move(source), std::move(output), pageIndex, std::move(text), x, y);
    co_await std::move(writing);
}

// The note's page in the title and its text, selectable, in a box that scrolls once it reaches
// half the window's height.
AppDialog* makeNoteDialog(const QWidget* context, const PdfAnnotationInfo& note)
{
    auto* dialog = new AppDialog();
    dialog->setObjectName(QStringLiteral("reader-note-dialog"));
    dialog->titleLabel()->setText(
        app::trArgs(context, QStringLiteral("reader.notePage"), {{QStringLiteral("page"), QString::number(note.pageIndex + 1)}}));
    const QString contents = note.contents.value_or(QString()).trimmed();
    auto* text = new QLabel(contents.isEmpty() ? app::tr(context, QStringLiteral("reader.noteEmpty")) : contents);
    text->setObjectName(QStringLiteral("reader-note-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setFont(AppTheme::font(TextRole::bodyMedium));
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("reader-note-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(text);
    // The text lies on the dialog's own surface.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // As tall as the text, at most half the window, following the window's resizes.
    keepWindowHeightShare(scroll, context, kNoteDialogHeightShare, 0, std::max(text->heightForWidth(kNoteDialogWidth), 1));
    dialog->setContent(scroll, kNoteDialogWidth);
    dialog->addAction(AppButton::Variant::text, app::tr(context, QStringLiteral("reader.close")), [dialog] { dialog->finish(); })
        ->setObjectName(QStringLiteral("reader-note-close"));
    return dialog;
}

} // namespace

// ---------------------------------------------------------------- the held listing

std::shared_ptr<ReaderAnnotationListing> ReaderAnnotationListing::start(QString sourcePath)
{
    std::shared_ptr<ReaderAnnotationListing> listing(new ReaderAnnotationListing(std::move(sourcePath)));
    (void)run(listing);
    return listing;
}

QCoro::Task<> ReaderAnnotationListing::run(std::shared_ptr<ReaderAnnotationListing> listing)
{
    try {
        const PdfAnnotationManager manager;
        QCoro::Task<QList<PdfAnnotationInfo>> reading = manager.list(listing->sourcePath_);
        QList<PdfAnnotationInfo> list = co_await std::move(reading);
        listing->list_ = std::move(list);
    } catch (...) {
        listing->error_ = std::current_exception();
    }
    emit listing->finished();
}

QCoro::Task<QList<PdfAnnotationInfo>> ReaderAnnotationListing::result(std::shared_ptr<ReaderAnnotationListing> listing)
{
    if (!listing->isFinished()) {
        co_await qCoro(listing.get(), &ReaderAnnotationListing::finished);
    }
    if (listing->error_) {
        std::rethrow_exception(listing->error_);
    }
    // A copy of its own: QCoro moves from a named lvalue that is co_returned, and the held list
    // must stay for the next tap.
    QList<PdfAnnotationInfo> copy = *listing->list_;
    co_return copy;
}

// ---------------------------------------------------------------- placing a note

std::shared_ptr<PdfInlineNoteDraft> ReaderDocumentPage::heldNoteDraft() const
{
    const auto& held = noteDraft_.value();
    if (!held) {
        return nullptr;
    }
    const auto* draft = std::any_cast<std::shared_ptr<PdfInlineNoteDraft>>(&held->value);
    return draft != nullptr ? *draft : nullptr;
}

QWidget* ReaderDocumentPage::buildNotePlacement(QWidget* parent, const PdfViewerPage& page)
{
    std::shared_ptr<PdfInlineNoteDraft> draft = heldNoteDraft();
    if (!draft || draft->isDisposed()) {
        return nullptr;
    }
    // The placement's own texts are fixed Spanish ones in every language.
    PdfInlineNotePlacement::Texts texts;
    texts.title = app::tr(this, QStringLiteral("reader.addNote"));
    texts.hintText = app::tr(this, QStringLiteral("reader.writeComment"));
    texts.dragHint = QStringLiteral("Arrastrá el marcador para mover la nota");
    texts.applyLabel = app::tr(this, QStringLiteral("reader.save"));
    texts.cancelLabel = app::tr(this, QStringLiteral("reader.cancel"));
    texts.emptyMessage = QStringLiteral("Escribí un comentario antes de aplicar.");
    const QPointer<ReaderDocumentPage> self(this);
    return new PdfInlineNotePlacement(
        draft, page, noteDraft_.contentReach(), std::move(texts),
        [self, draft](double x, double y, QString text) { return applyPlacedNote(self, draft, x, y, std::move(text)); },
        [self] {
            if (self) {
                self->cancelInlineNote();
            }
        },
        parent);
}

QCoro::Task<> ReaderDocumentPage::addNote()
{
    if (!isDocumentReady() || fileBusy() || !viewer_) {
        co_return;
    }
    const std::optional<QSizeF> shown = reader_->currentPageSize();
    const std::optional<int> pageNumber = reader_->pageNumber();
    const std::optional<PdfViewerPage> page = pageNumber ? viewer_->page(*pageNumber) : std::nullopt;
    if (!shown || !page) {
        co_return;
    }
    if (!noteDraft_.contentBuilder()) {
        // A card larger than a small page reaches past it rather than being cut.
        noteDraft_.setContentReach(inline_note_layout::reach);
        noteDraft_.setContentBuilder(
            [this](QWidget* parent, const QRectF&, const PdfViewerPage& on) { return buildNotePlacement(parent, on); });
        // A rebuilt slot with the same draft keeps the placement shown, and with it a drag.
        noteDraft_.setContentUpdater([](QWidget* content, const ReaderPlacementSlot::Placement& placement) {
            const auto* placed = qobject_cast<PdfInlineNotePlacement*>(content);
            const auto* draft = std::any_cast<std::shared_ptr<PdfInlineNoteDraft>>(&placement.value);
            return placed != nullptr && draft != nullptr && placed->draft() == *draft;
        });
    }
    // The draft's point lies in the page's unrotated frame, so it starts from the unrotated size:
    // on a quarter-turned page the turned size would put it off the page.
    const double width = page->unrotatedWidth();
    const double height = page->unrotatedHeight();
    auto draft = std::make_shared<PdfInlineNoteDraft>(*pageNumber - 1, width * 0.68, height * 0.75);
    noteDraft_.set(ReaderPlacementSlot::Placement{.pageIndex = *pageNumber - 1, .value = draft, .width = width, .height = height});
}

QCoro::Task<> ReaderDocumentPage::applyInlineNote(std::shared_ptr<PdfInlineNoteDraft> draft, QString text, double x, double y)
{
    if (!draft || heldNoteDraft() != draft) {
        co_return;
    }
    const qint64 pageIndex = draft->pageIndex;
    EditOperation edit = [pageIndex, text, x, y](QString source, QString output) {
        return writeInlineNote(std::move(source), std::move(output), pageIndex, text, x, y);
    };
    QCoro::Task<bool> staging =
        stagePlacementEdit(std::move(edit), editedName(QStringLiteral("-editado.pdf")), app::tr(this, QStringLiteral("reader.couldNotSaveEdit")));
    const bool staged = co_await std::move(staging);
    if (staged) {
        cancelInlineNote();
    }
}

void ReaderDocumentPage::cancelInlineNote()
{
    std::shared_ptr<PdfInlineNoteDraft> draft = heldNoteDraft();
    noteDraft_.set(std::nullopt);
    if (draft) {
        // The placement showing it is gone by the next frame.
        afterNextFrame(this, [draft] { draft->dispose(); });
    }
}

// ---------------------------------------------------------------- reading a note

QCoro::Task<> ReaderDocumentPage::openNoteAt(PdfPageTap tap)
{
    if (noteDialogOpen_) {
        co_return;
    }
    // The held listing belongs to the file it read: after a staged edit, a save, a discard or a
    // reload the tab shows another file, whose notes are listed afresh.
    const QString source = sourcePath();
    if (!annotationList_ || annotationList_->sourcePath() != source) {
        annotationList_ = ReaderAnnotationListing::start(source);
    }
    const std::shared_ptr<ReaderAnnotationListing> listing = annotationList_;
    const QPointer<ReaderDocumentPage> self(this);
    QList<PdfAnnotationInfo> list;
    try {
        QCoro::Task<QList<PdfAnnotationInfo>> reading = ReaderAnnotationListing::result(listing);
        list = co_await std::move(reading);
    } catch (...) {
        if (self && !noteListErrorShown_) {
            noteListErrorShown_ = true;
            showError(std::current_exception());
        }
        co_return;
    }
    // A tap on a file the tab no longer shows finds nothing.
    if (!self || noteDialogOpen_ || markToMove || sourcePath() != source) {
        co_return;
    }
    const std::optional<PdfAnnotationInfo> note = findNoteAtPagePoint(list, tap.pageIndex, tap.x, tap.y);
    if (!note) {
        co_return;
    }
    noteDialogOpen_ = true;
    try {
        QCoro::Task<std::any> showing = DialogOverlay::showRoute(this, makeNoteDialog(this, *note));
        (void)co_await std::move(showing);
    } catch (...) {
    }
    if (self) {
        noteDialogOpen_ = false;
    }
}

} // namespace app
