// The reader tab's signature tool (panel, dialog, placement, ink or typed text in a staged draft)
// and its image placement: members of ReaderDocumentPage.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/annotation_writer.h"
#include "palvex_pdf/pdf/pdf_overlay_editor.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/pdf/pdf_viewer_page.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/reader/pdf_inline_image_placement.h"
#include "palvex_pdf/ui/reader/pdf_inline_signature_placement.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/signature_dialog.h"
#include "palvex_pdf/ui/reader/signature_tools_panel.h"

namespace app {

namespace {

// From this window width the panel stands beside the page; below it the sign button goes
// straight to the dialog.
constexpr int signaturePanelWindowWidth = 720;

using Placement = ReaderPlacementSlot::Placement;

// The pointer form of any_cast yields null instead of throwing, so a placement holding another
// type or no value reads as having no drawing.
SignatureDrawingRef placedDrawing(const Placement& placement)
{
    const auto* drawing = std::any_cast<SignatureDrawingRef>(&placement.value);
    return drawing != nullptr ? *drawing : nullptr;
}

// An empty path stands for "no image here"; the callers test for that instead of for a missing
// value.
QString placedImagePath(const Placement& placement)
{
    const auto* path = std::any_cast<QString>(&placement.value);
    return path != nullptr ? *path : QString();
}

// Joins the page size kept when the placement began with the page as it is laid out now. The
// editor's confirm callback keeps a copy, so the box it reports is converted with the frame the
// editor was built for.
ReaderPlacementFrame placementFrame(const Placement& placement, const QRectF& pageRect, const PdfViewerPage& page)
{
    return ReaderPlacementFrame{.placementSpace = QSizeF(placement.width, placement.height),
                                .pageOnScreen = pageRect.size(),
                                .displayedHeight = page.height(),
                                .rotation = page.rotation(),
                                .unrotated = QSizeF(page.unrotatedWidth(), page.unrotatedHeight())};
}

// Both layers pass the tab's save and cancel labels and their own fixed texts.
PdfInlinePlacementHost placementHost(const QObject& tab, QString resizeLabel, QString moveLabel, QString errorText)
{
    // Fills in the texts only; onChanged, onConfirm and onCancel are left for the caller to set.
    PdfInlinePlacementHost host;
    host.confirmLabel = app::tr(&tab, QStringLiteral("reader.save"));
    host.cancelLabel = app::tr(&tab, QStringLiteral("reader.cancel"));
    host.resizeLabel = std::move(resizeLabel);
    host.moveLabel = std::move(moveLabel);
    host.errorText = std::move(errorText);
    return host;
}

// The editor's new box goes into the slot while the slot still holds the placement it showed.
void keepPlacementRect(ReaderPlacementSlot& slot, const std::function<bool(const Placement&)>& same, QRectF rect)
{
    // An editor can still report a box after its placement was cancelled or replaced. Without this
    // check the late report would move the new placement to the old editor's box.
    if (slot.value() && same(*slot.value())) {
        // The whole placement is copied and set again with one field changed, so the page index,
        // the value and the starting page size stay as they were.
        Placement changed = *slot.value();
        changed.rect = rect;
        slot.set(std::move(changed));
    }
}

// Coroutines of their own with copied arguments: the editor that calls them may be deleted
// (with its callables) before they end.
QCoro::Task<> confirmPlacedSignature(QPointer<ReaderDocumentPage> tab, SignatureDrawingRef drawing, QRectF box, ReaderPlacementFrame frame)
{
    // If the tab is already gone the task ends without doing anything, and the confirmed box is
    // dropped.
    if (tab) {
        QCoro::Task<> applying = tab->applyInlineSignature(std::move(drawing), box, frame);
        co_await std::move(applying);
    }
}

QCoro::Task<> confirmPlacedImage(QPointer<ReaderDocumentPage> tab, QString path, QRectF box, ReaderPlacementFrame frame)
{
    if (tab) {
        QCoro::Task<> applying = tab->applyInlineImage(std::move(path), box, frame);
        co_await std::move(applying);
    }
}

QCoro::Task<> writeSignatureInk(QString source, QString output, qint64 pageIndex, std::vector<std::vector<pdf::PdfPoint>> strokes)
{
    // The writer is a local of the coroutine, so it stays alive in the coroutine's frame until the
    // awaited write has ended. The string the write returns is not used.
    const PdfAnnotationWriter writer;
    QCoro::Task<QString> writing = writer.addInk(std::move(source), std::move(output), pageIndex, std::move(strokes));
    co_await std::move(writing);
}

QCoro::Task<> writeTypedSignature(QString source, QString output, qint64 pageIndex, QString text, PdfMarkRect box)
{
    const PdfOverlayEditor editor;
    // This call takes the lower-left corner and then the size. A rect of left 50, bottom 100,
    // right 150, top 300 is passed as 50, 100, 100, 200.
    QCoro::Task<QString> writing = editor.addTypedSignature(std::move(source), std::move(output), pageIndex, std::move(text), box.left,
                                                            box.bottom, box.right - box.left, box.top - box.bottom);
    co_await std::move(writing);
}

// `page` is the unrotated page, as the box is.
QCoro::Task<> writeImageStamp(QString imagePath, QString source, QString output, qint64 pageIndex, QSizeF page, PdfMarkRect box)
{
    const PdfOverlayEditor editor;
    // Unlike the typed signature, the image takes its size first and is then anchored by left and
    // top: left 50, bottom 100, right 150, top 300 goes in as 100, 200, 50, 300.
    QCoro::Task<QString> writing = editor.addImage(std::move(imagePath), std::move(source), std::move(output), pageIndex, page.width(),
                                                   page.height(), box.right - box.left, box.top - box.bottom, box.left, box.top);
    co_await std::move(writing);
}

} // namespace

// Gives each of the two slots a builder, which makes an editor from the placement the slot holds,
// and an updater, which tries to carry a placement into the editor that already exists. The slot
// is the shared state: the editor's changes go back into it, and confirming or cancelling ends by
// emptying it.
void ReaderDocumentPage::installPlacementEditors()
{
    // The callbacks are stored and run later, so they hold a guarded pointer and test it before
    // each use of the tab.
    const QPointer<ReaderDocumentPage> self(this);
    signaturePlacement_.setContentBuilder([self](QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page) -> QWidget* {
        if (!self || !self->signaturePlacement_.value()) {
            return nullptr;
        }
        const Placement& placement = *self->signaturePlacement_.value();
        const SignatureDrawingRef drawing = placedDrawing(placement);
        if (!drawing) {
            return nullptr;
        }
        // The frame is taken here because only the builder is given the page and its rectangle.
        const ReaderPlacementFrame frame = placementFrame(placement, pageRect, page);
        PdfInlinePlacementHost host = placementHost(*self, PdfInlineSignaturePlacement::resizeText(), PdfInlineSignaturePlacement::moveText(),
                                                    PdfInlineSignaturePlacement::errorText());
        // The captured drawing tells which placement this editor belongs to; it is compared with
        // the slot's drawing when a new box arrives.
        host.onChanged = [self, drawing](QRectF rect) {
            if (self) {
                keepPlacementRect(self->signaturePlacement_, [&](const Placement& p) { return placedDrawing(p) == drawing; }, rect);
            }
        };
        // A plain lambda that passes copies to a free coroutine. Were the lambda itself a
        // coroutine, it would read its captures from the callable after a suspension, when the
        // callable may already be destroyed.
        host.onConfirm = [self, drawing, frame](QRectF rect) { return confirmPlacedSignature(self, drawing, rect, frame); };
        host.onCancel = [self] {
            if (self) {
                self->cancelInlineSignature();
            }
        };
        return new PdfInlineSignaturePlacement(drawing, QSizeF(placement.width, placement.height), placement.rect, std::move(host), parent);
    });
    signaturePlacement_.setContentUpdater([](QWidget* content, const Placement& placement) {
        auto* editor = qobject_cast<PdfInlineSignaturePlacement*>(content);
        const SignatureDrawingRef drawing = placedDrawing(placement);
        // True means the existing editor took the placement. A widget of another type, a placement
        // without a drawing, or an editor showing a different drawing gives false and leaves the
        // widget untouched.
        if (editor == nullptr || !drawing || editor->drawing() != drawing) {
            return false;
        }
        editor->update(drawing, QSizeF(placement.width, placement.height), placement.rect);
        return true;
    });

    imagePlacement_.setContentBuilder([self](QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page) -> QWidget* {
        if (!self || !self->imagePlacement_.value()) {
            return nullptr;
        }
        const Placement& placement = *self->imagePlacement_.value();
        const QString path = placedImagePath(placement);
        if (path.isEmpty()) {
            return nullptr;
        }
        const ReaderPlacementFrame frame = placementFrame(placement, pageRect, page);
        PdfInlinePlacementHost host = placementHost(*self, app::tr(self, QStringLiteral("reader.imageResize")),
                                                    app::tr(self, QStringLiteral("reader.imageMove")), PdfInlineImagePlacement::errorText());
        host.onChanged = [self, path](QRectF rect) {
            if (self) {
                keepPlacementRect(self->imagePlacement_, [&](const Placement& p) { return placedImagePath(p) == path; }, rect);
            }
        };
        // The frame goes along by value, since the page layout passed to the builder is not at
        // hand when the user confirms.
        host.onConfirm = [self, path, frame](QRectF rect) { return confirmPlacedImage(self, path, rect, frame); };
        host.onCancel = [self] {
            if (self) {
                self->cancelInlineImage();
            }
        };
        return new PdfInlineImagePlacement(path, QSizeF(placement.width, placement.height), placement.rect,
                                           PdfInlineImagePlacement::openErrorText(), std::move(host), parent);
    });
    imagePlacement_.setContentUpdater([](QWidget* content, const Placement& placement) {
        auto* editor = qobject_cast<PdfInlineImagePlacement*>(content);
        const QString path = placedImagePath(placement);
        // The path plays the part the drawing has for signatures: an editor is kept only for the
        // same picture, while its box and page size may change.
        if (editor == nullptr || path.isEmpty() || editor->imagePath() != path) {
            return false;
        }
        editor->update(path, QSizeF(placement.width, placement.height), placement.rect);
        return true;
    });
}

// ---------------------------------------------------------------- the signature panel

QWidget* ReaderDocumentPage::buildSignaturePanel(QWidget* parent)
{
    // The panel's buttons reach the tab through this guarded pointer, so a click handled after the
    // tab is deleted does nothing.
    const QPointer<ReaderDocumentPage> self(this);
    SignatureToolsPanel::Actions actions;
    actions.onCreateSignature = [self] {
        if (self) {
            // The returned task is dropped. A QCoro task starts at the call and runs on without
            // its handle, so the dialog still opens and the rest follows.
            self->createDesktopSignature(false);
        }
    };
    actions.onCreateInitials = [self] {
        if (self) {
            self->createDesktopSignature(true);
        }
    };
    actions.onUseSignature = [self] {
        if (self) {
            // The member is read at the click, not when the panel is built, so the button uses the
            // drawing made last.
            self->useDesktopSignature(self->desktopSignature);
        }
    };
    actions.onUseInitials = [self] {
        if (self) {
            self->useDesktopSignature(self->desktopInitials);
        }
    };
    actions.onClose = [self] {
        if (self) {
            // The flag must change before the rebuild, which lays the tab out again from the
            // current state.
            self->signaturePanelOpen = false;
            self->rebuild();
        }
    };
    // The pointer is kept so that later drawings can be handed to this panel; the widget itself is
    // created under the given parent.
    signaturePanel_ = new SignatureToolsPanel(desktopSignature, desktopInitials, std::move(actions), parent);
    return signaturePanel_;
}

void ReaderDocumentPage::updateSignaturePanel()
{
    // There may be no panel yet, in which case there is nothing to refresh: a panel built later
    // gets the current drawings in its constructor.
    if (signaturePanel_) {
        signaturePanel_->setDrawings(desktopSignature, desktopInitials);
    }
}

// Nothing is awaited here; co_return only makes this a coroutine with the task type its callers
// expect. The busy check belongs to this entry, as opening the panel tests only that the document
// is ready.
QCoro::Task<> ReaderDocumentPage::sign()
{
    if (isDocumentReady() && !fileBusy()) {
        openSignaturePanel();
    }
    co_return;
}

void ReaderDocumentPage::openSignaturePanel()
{
    if (!isDocumentReady()) {
        return;
    }
    // At a width of 720 the panel opens; at 719 the dialog comes at once, and always for a
    // signature, not initials.
    if (window()->width() >= signaturePanelWindowWidth) {
        signaturePanelOpen = true;
        rebuild();
    } else {
        createDesktopSignature(false);
    }
}

// Asks for a drawing, keeps it in the tab for reuse from the panel, and starts placing it on the
// current page. The document is checked before the dialog; afterwards the placement start does its
// own check for a page.
QCoro::Task<> ReaderDocumentPage::createDesktopSignature(bool initials)
{
    if (!isDocumentReady() || fileBusy()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<SignatureDrawingRef> asking = showSignatureDialog(this, initials);
    SignatureDrawingRef drawing = co_await std::move(asking);
    // The dialog can stay open for long, and the tab may be deleted meanwhile. No member may be
    // touched before this test. Without a drawing the stored signature and initials stay as they
    // were.
    if (!drawing || !self) {
        co_return;
    }
    if (initials) {
        // The narrower version is what gets stored, so initials reused from the panel keep the
        // 0.18 fraction too. A full signature keeps the width the dialog gave it.
        drawing = drawing->withWidthFraction(0.18);
        desktopInitials = drawing;
    } else {
        desktopSignature = drawing;
    }
    signaturePanelOpen = true;
    rebuild();
    startInlineSignature(drawing);
}

void ReaderDocumentPage::useDesktopSignature(const SignatureDrawingRef& drawing)
{
    // Covers a button pressed before anything was drawn, when the ref is null, and a document that
    // is not ready or is busy with its file.
    if (drawing && isDocumentReady() && !fileBusy()) {
        startInlineSignature(drawing);
    }
}

void ReaderDocumentPage::startInlineSignature(const SignatureDrawingRef& drawing)
{
    // Both values come from the reader, and both are needed: without a reader, a page size or a
    // page number nothing is placed and the slot keeps what it held.
    const std::optional<QSizeF> size = reader_ ? reader_->currentPageSize() : std::nullopt;
    const std::optional<int> pageNumber = reader_ ? reader_->pageNumber() : std::nullopt;
    if (!size || !pageNumber) {
        return;
    }
    // Page numbers count from one and the stored index from zero, so page 3 is kept as 2. The rect
    // starts empty and is filled in once the editor reports a box. The page size recorded here is
    // the space in which that box is measured.
    signaturePlacement_.set(
        Placement{.pageIndex = *pageNumber - 1, .value = drawing, .rect = std::nullopt, .width = size->width(), .height = size->height()});
}

QCoro::Task<> ReaderDocumentPage::applyInlineSignature(SignatureDrawingRef drawing, QRectF box, ReaderPlacementFrame frame)
{
    const std::optional<Placement>& current = signaturePlacement_.value();
    // A confirmation counts only while the slot still holds this drawing; one that arrives after a
    // cancel or a replacement ends here without staging anything.
    if (!current || placedDrawing(*current) != drawing) {
        co_return;
    }
    // Copied out of the slot because the edit runs later, when the slot may have been emptied or
    // set to another page.
    const qint64 pageIndex = current->pageIndex;
    EditOperation edit;
    // A typed signature is written as text inside a converted box. A drawn one needs no box, since
    // its points already carry their place on the page. Either way the geometry is converted now
    // and captured, so the edit itself does not need the tab.
    if (drawing->isTyped()) {
        edit = [pageIndex, text = *drawing->text(), rect = placementToPdfRect(box, frame)](QString source, QString output) {
            return writeTypedSignature(std::move(source), std::move(output), pageIndex, text, rect);
        };
    } else {
        edit = [pageIndex, strokes = signatureStrokesToPdf(*drawing, box, frame)](QString source, QString output) {
            // The strokes are copied from the capture, not moved, so the operation stays usable if
            // it is called again.
            return writeSignatureInk(std::move(source), std::move(output), pageIndex, strokes);
        };
    }
    QCoro::Task<bool> staging =
        stagePlacementEdit(std::move(edit), editedName(QStringLiteral("-firmado.pdf")), app::tr(this, QStringLiteral("reader.couldNotSaveEdit")));
    const bool staged = co_await std::move(staging);
    // If staging did not succeed the placement stays in the slot, and the user's box is not lost.
    if (staged) {
        cancelInlineSignature();
    }
}

void ReaderDocumentPage::cancelInlineSignature()
{
    // Emptying the slot serves both the cancel button and the end of a successful save.
    signaturePlacement_.set(std::nullopt);
}

// ---------------------------------------------------------------- the image placement

QCoro::Task<> ReaderDocumentPage::insertImage()
{
    if (!isDocumentReady() || fileBusy()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    const std::vector<FileTypeGroup> types{FileTypeGroup{app::tr(this, QStringLiteral("reader.imageFileType")), {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")}}};
    QCoro::Task<std::optional<QString>> choosing = context_.filePanels().openFile(this, types);
    const std::optional<QString> path = co_await std::move(choosing);
    // As with the dialog, the tab may be gone by the time the file panel closes, and no path means
    // no file was chosen.
    if (!path || !self) {
        co_return;
    }
    // The page is read after the file was chosen, so the picture goes to the page that is current
    // then, not the one from which the command was started.
    const std::optional<QSizeF> size = reader_ ? reader_->currentPageSize() : std::nullopt;
    const std::optional<int> pageNumber = reader_ ? reader_->pageNumber() : std::nullopt;
    if (!size || !pageNumber) {
        co_return;
    }
    imagePlacement_.set(
        Placement{.pageIndex = *pageNumber - 1, .value = *path, .rect = std::nullopt, .width = size->width(), .height = size->height()});
}

QCoro::Task<> ReaderDocumentPage::applyInlineImage(QString imagePath, QRectF box, ReaderPlacementFrame frame)
{
    const std::optional<Placement>& current = imagePlacement_.value();
    // The same guard as for signatures, with the path as the mark of the placement.
    if (!current || placedImagePath(*current) != imagePath) {
        co_return;
    }
    const qint64 pageIndex = current->pageIndex;
    // The box is turned back into the unrotated page: the page's sides must be too, or a
    // quarter-turned page would clamp the picture against swapped sides.
    EditOperation edit = [imagePath, pageIndex, page = frame.unrotated, rect = placementToPdfRect(box, frame)](QString source,
                                                                                                            QString output) {
        return writeImageStamp(imagePath, std::move(source), std::move(output), pageIndex, page, rect);
    };
    QCoro::Task<bool> staging =
        stagePlacementEdit(std::move(edit), editedName(QStringLiteral("-editado.pdf")), PdfInlineImagePlacement::errorText());
    const bool staged = co_await std::move(staging);
    // Only a staged edit closes the editor; otherwise the picture stays where the user put it.
    if (staged) {
        cancelInlineImage();
    }
}

void ReaderDocumentPage::cancelInlineImage()
{
    imagePlacement_.set(std::nullopt);
}

} // namespace app
