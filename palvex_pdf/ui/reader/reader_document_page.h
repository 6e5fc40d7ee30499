#pragma once

#include "palvex_pdf/data/account_generation_guard.h"
#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/pdf/pdf_reader_records.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/reader/reader_placement_geometry.h"
#include "palvex_pdf/ui/reader/reader_tool.h"
#include "palvex_pdf/ui/reader/signature_drawing.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace app {

class DocumentRepository;
class PdfPageView;
class ReaderDocumentChrome;
class PdfReaderAdapter;
class PdfExporter;
class PdfViewerPage;
class SignatureToolsPanel;
class TimerHandle;
struct PdfXlsxPageTable;
class PdfInlineTextDraft;
class PdfInlineNoteDraft;
class ReaderAnnotationListing;

// What the window gives each of its tabs.
struct ReaderDocumentPageParams {
    using OpenDocuments = std::function<QCoro::Task<>(QList<LibraryDocument>)>;
    using OpenPreviews = std::function<QCoro::Task<>(std::vector<StagedPdfPreview>, std::optional<ReaderTool>)>;
    using SavePreview = std::function<QCoro::Task<>(StagedPdfPreview preview, std::optional<QString> folderId,
                                                    std::optional<QString> name, std::optional<QString> sourcePath)>;
    using MoveToVault = std::function<QCoro::Task<>(LibraryDocument, std::optional<StagedPdfPreview>)>;

    // For a preview, the transient record the window made for it.
    LibraryDocument document;
    std::optional<StagedPdfPreview> preview = {};
    std::optional<ReaderTool> initialTool = {};
    bool active = false;
    OpenDocuments onOpenDocuments = {};
    OpenPreviews onOpenPreviews = {};
    std::function<QCoro::Task<>()> onClose = {};
    SavePreview onSavePreview = {};
    MoveToVault onMoveToVault = {};
    // The tab's pending-edit state changed.
    std::function<void()> onChanged = {};
};

// One value an on-page editor works on (an image, a note or a signature being placed), with the
// page it lies on; the overlay layer of that kind shows it on that page only.
class ReaderPlacementSlot : public QObject {
    Q_OBJECT

public:
    struct Placement {
        // Zero-based.
        int pageIndex = 0;
        // The editor's own record (its file, drawing or draft).
        std::any value = {};
        // The box in placement space; none before the first move.
        std::optional<QRectF> rect = {};
        // A text draft whose text differs from the page's.
        bool hasChanges = false;
        // The placement space: the page's size in points when the placement began.
        double width = 0;
        double height = 0;
    };
    // The layer's content for its page, built by the editor's own code.
    using ContentBuilder = std::function<QWidget*(QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page)>;
    // Hands a changed value to the content already shown when it is for the same key (the same
    // image or drawing); true when the content took it, so a drag in progress keeps its widget.
    using ContentUpdater = std::function<bool(QWidget* content, const Placement& placement)>;

    [[nodiscard]] const std::optional<Placement>& value() const { return value_; }
    [[nodiscard]] bool holdsValue() const { return value_.has_value(); }
    void set(std::optional<Placement> value);
    void setContentBuilder(ContentBuilder builder) { builder_ = std::move(builder); }
    [[nodiscard]] const ContentBuilder& contentBuilder() const { return builder_; }
    void setContentUpdater(ContentUpdater updater) { updater_ = std::move(updater); }
    [[nodiscard]] const ContentUpdater& contentUpdater() const { return updater_; }
    // How far (logical pixels) the content may reach past the page on every side. With a reach
    // the content stands beside the layer, this much larger than the page on every side, so
    // nothing of it is cut at the page's edge; without one it fills the page.
    void setContentReach(int reach) { reach_ = reach; }
    [[nodiscard]] int contentReach() const { return reach_; }
    // Raised when a placement begins (the slot held none): the layer that first shows it brings it
    // into view and takes the request, so content built again later (its page scrolled out and
    // back) leaves the view where the user put it.
    [[nodiscard]] bool takeRevealRequest() { return std::exchange(revealRequested_, false); }

signals:
    void changed();

private:
    std::optional<Placement> value_;
    bool revealRequested_ = false;
    ContentBuilder builder_;
    ContentUpdater updater_;
    int reach_ = 0;
};

// The flags by which a tab's operations exclude one another.
struct ReaderOperationFlags {
    bool printing = false;
    bool editing = false;
    bool fileOperationRunning = false;
    bool exporting = false;
    bool moving = false;
    // The inline text tool.
    bool textSessionActive = false;
    bool addingText = false;
    bool lookingUpText = false;
    bool committingText = false;
};

// The annotation chosen to be moved, with the page it lies on.
struct ReaderMarkToMove {
    // Zero-based.
    int pageIndex = 0;
    // The marks tool's own record of the annotation.
    std::any annotation = {};
};

// One tab of the reader window: the viewer of one PDF (a library document or a view-only
// preview) and its staged editing session. Every edit reads the current source and writes a new
// draft in the temporary directory, which the viewer then shows; the document's own file never
// changes. Saving imports the draft as a new, independent library document; discarding drops it.
// Around the viewer stands the tab's chrome (toolbar, bars, tool rail, page bar, progress overlay).
class ReaderDocumentPage : public QWidget {
    Q_OBJECT

public:
    // Reads the source path, writes a complete new PDF at the output path.
    using EditOperation = std::function<QCoro::Task<>(QString sourcePath, QString outputPath)>;

    struct StageOptions {
        bool allowPlacement = false;
        bool fitPageAfterEdit = false;
        bool quiet = false;
    };
    struct SaveOptions {
        std::optional<QString> name = {};
        std::optional<QString> folderId = {};
        bool destinationChosen = false;
    };

    ReaderDocumentPage(const AppContext& context, ReaderDocumentPageParams params, QWidget* parent = nullptr);
    ~ReaderDocumentPage() override;

    // --- state the window and the chrome read
    [[nodiscard]] const ReaderDocumentPageParams& params() const { return params_; }
    // The library's current record of the tab's document, else the tab's own.
    [[nodiscard]] LibraryDocument document() const;
    // The staged draft, else the preview's file, else the library file.
    [[nodiscard]] QString sourcePath() const;
    [[nodiscard]] const std::optional<QString>& stagedFile() const { return stagedFile_; }
    [[nodiscard]] const std::optional<QString>& pendingName() const { return pendingName_; }
    [[nodiscard]] bool textSessionActive() const { return flags_.textSessionActive; }
    [[nodiscard]] bool isDocumentReady() const;
    [[nodiscard]] bool fileBusy() const;
    [[nodiscard]] bool saveBlocked() const;
    [[nodiscard]] bool hasUncommittedTextEdit() const;
    [[nodiscard]] bool canMoveDocument() const;
    [[nodiscard]] std::optional<QString> activeProgressMessage() const;
    [[nodiscard]] DesktopMenuActions menuActions() const;
    [[nodiscard]] PdfReaderAdapter* adapter() const { return reader_.get(); }
    [[nodiscard]] PdfPageView* viewer() const;
    [[nodiscard]] ReaderOperationFlags& flags() { return flags_; }
    [[nodiscard]] const ReaderOperationFlags& flags() const { return flags_; }
    void setProgressMessage(std::optional<QString> message);
    [[nodiscard]] const std::optional<QString>& progressMessage() const { return progressMessage_; }
    [[nodiscard]] ReaderPlacementSlot& imagePlacement() { return imagePlacement_; }
    [[nodiscard]] ReaderPlacementSlot& noteDraft() { return noteDraft_; }
    [[nodiscard]] ReaderPlacementSlot& signaturePlacement() { return signaturePlacement_; }
    [[nodiscard]] ReaderPlacementSlot& textDraft() { return textDraft_; }
    // The annotation chosen to be moved; while set, the next tap on its page places it.
    std::optional<ReaderMarkToMove> markToMove;
    [[nodiscard]] int markToMovePageIndex() const { return markToMove ? markToMove->pageIndex : 0; }
    // An operation runs that the tool rail and the overflow menu wait for; unlike fileBusy, the
    // text tool and the placements do not count.
    [[nodiscard]] bool railBusy() const;

    // --- what the chrome shows besides the operation flags
    [[nodiscard]] bool searchVisible() const { return searchVisible_; }
    void setSearchVisible(bool visible);
    // The PDF-to-Word hand-off's status line and review warning.
    std::optional<QString> wordStatus;
    bool showWordReviewWarning = false;
    // The signature panel takes the tool rail's place, with the drawings kept for it.
    bool signaturePanelOpen = false;
    SignatureDrawingRef desktopSignature;
    SignatureDrawingRef desktopInitials;
    // The signature tools panel for the side column; the signature tool builds its own.
    QWidget* buildSignaturePanel(QWidget* parent);
    [[nodiscard]] ReaderDocumentChrome* chrome() const { return chrome_; }
    // Reads the tab's state into the chrome and the menu registration.
    void rebuild();

    // --- the window's say
    void setActive(bool active);
    void setPendingName(std::optional<QString> name) { pendingName_ = std::move(name); }

    // --- the session
    // Stages an edit of the current source; true when the new draft is shown.
    QCoro::Task<bool> stageEdit(EditOperation edit, QString name, StageOptions options);
    QCoro::Task<bool> stageEdit(EditOperation edit, QString name) { return stageEdit(std::move(edit), std::move(name), StageOptions{}); }
    // A placement's edit, staged while the placement holds the tab busy; throws `refusal` when
    // nothing was staged, so the placement shows it. True when staged and the tab is still shown.
    QCoro::Task<bool> stagePlacementEdit(EditOperation edit, QString name, QString refusal);
    // Saves the staged draft as a new library document; true when saved (also when the tab went
    // away meanwhile).
    QCoro::Task<bool> savePendingEdits(SaveOptions options);
    QCoro::Task<bool> savePendingEdits() { return savePendingEdits(SaveOptions{}); }
    QCoro::Task<> discardPendingEdits();
    QCoro::Task<> discardTextSession();
    // True when the tab may close: nothing pending, or the user saved or discarded.
    QCoro::Task<bool> resolvePendingOnClose();
    // "save", "discard", "cancel", or nothing when the dialog was dismissed.
    QCoro::Task<std::optional<QString>> askPendingDecision();
    void showError(const std::exception_ptr& error);

    // --- the viewer
    bool handlePageTap(const PdfPageTap& tap);
    void reloadViewer(bool fitPage = false);

    // --- operations of the chrome and the initial tool; each tool's own code fills its member
    void runInitialTool(ReaderTool tool);
    QCoro::Task<> importPdf();
    QCoro::Task<> print();
    QCoro::Task<> exportPdf();
    QCoro::Task<> whatsAppPdf();
    QCoro::Task<> emailPdf();
    void focusSearch();
    // Highlights the current search match in an annotated copy, opened in its own tab.
    QCoro::Task<> highlightCurrentMatch();
    QCoro::Task<> toggleFavorite();
    QCoro::Task<> saveCurrentPdf();
    // Saves a preview tab into the library (under `name` when given, else its own name); asks for
    // the folder when `chooseFolder` is set or the library has any.
    QCoro::Task<> savePreviewToLibrary(bool chooseFolder, std::optional<QString> name = std::nullopt);
    QCoro::Task<> sharePdf();
    QCoro::Task<> renamePdf();
    QCoro::Task<> chooseMoveDestination();
    // `generation`: the library's account generation when the move began.
    QCoro::Task<> moveToLibraryFolder(std::int64_t generation);
    // The tab is shown, the library open and its account the one the move began under.
    [[nodiscard]] bool moveSessionIsCurrent(std::int64_t generation) const;
    QCoro::Task<> rotateCurrentPage();
    void openSignaturePanel();
    QCoro::Task<> editText();
    QCoro::Task<> addText();
    QCoro::Task<> addNote();
    QCoro::Task<> insertImage();
    QCoro::Task<> combineWithOtherPdfs();
    QCoro::Task<> reorderPages();
    QCoro::Task<> highlightSelection();
    QCoro::Task<> manageAnnotations();
    QCoro::Task<> convertOfficeInput(QString format);
    QCoro::Task<> convertImagesInput(QStringList extensions);
    // Runs `operation` from the current source into a temporary file and imports the result at the
    // library root as "<base>-<suffix>.pdf", then opens it (or selects its tab) in the window; the
    // tab's own document and staged draft stay as they are. True when the copy was imported.
    QCoro::Task<bool> createPageCopy(QString suffix, EditOperation operation);
    // Writes `edit`'s result (from the current source, a staged draft included) as a new annotated
    // library document at the library's root and opens it in its own tab. True when the copy was
    // imported (also when the tab went away afterwards).
    QCoro::Task<bool> createAnnotatedCopy(EditOperation edit);
    QCoro::Task<> openPdfInWord();
    QCoro::Task<> exportOffice();
    QCoro::Task<> exportImages(QString format);
    QCoro::Task<> splitPdf();
    QCoro::Task<> chooseEditAction();
    QCoro::Task<> compressPdf();
    QCoro::Task<> watermarkPdf();
    QCoro::Task<> rotatePdf();
    QCoro::Task<> sign();
    // --- the text tool (reader_inline_text.cpp)
    void beginInlineTextAt(const PdfPageTap& tap);
    // Drops the open draft and ends the tool; commits made before stay staged.
    void cancelInlineText();
    // Ends the tool, committing an open draft first; true when the tool is off afterwards.
    QCoro::Task<bool> finishInlineTextEditing();
    // Writes the draft as a quiet staged edit; true when written or when there was nothing to write.
    QCoro::Task<bool> commitInlineTextDraft(std::shared_ptr<PdfInlineTextDraft> draft, bool continueEditing);
    // The editor goes at once; the draft is disposed after the next frame.
    void releaseInlineTextDraft();
    [[nodiscard]] std::shared_ptr<PdfInlineTextDraft> heldTextDraft() const;
    QCoro::Task<> openNoteAt(PdfPageTap tap);
    bool placeMark(const PdfPageTap& tap);
    // The next free annotated-copy name: base name, "-anotado-", a number, ".pdf".
    [[nodiscard]] QString nextAnnotatedName() const;
    // The name proposed for saving an edit: the document's name without ".pdf", then `ending`.
    [[nodiscard]] QString editedName(const QString& ending) const;

    // --- notes (reader_note_tool.cpp)
    // Writes the placed note as a staged edit; throws when nothing was staged, so the placement
    // shows why. Nothing happens unless `draft` is still the one held.
    QCoro::Task<> applyInlineNote(std::shared_ptr<PdfInlineNoteDraft> draft, QString text, double x, double y);
    // The placement goes at once; its draft is disposed after the next frame.
    void cancelInlineNote();
    [[nodiscard]] std::shared_ptr<PdfInlineNoteDraft> heldNoteDraft() const;
    [[nodiscard]] bool noteDialogOpen() const { return noteDialogOpen_; }

    // --- marks (reader_mark_tool.cpp)
    // Moves the waiting mark so that it is centred on `tap` and whole on its page, in a new library
    // copy; the mark keeps waiting when the copy fails.
    QCoro::Task<> commitMarkAt(PdfPageTap tap);

    // --- the signature tool and the image placement
    QCoro::Task<> createDesktopSignature(bool initials);
    void useDesktopSignature(const SignatureDrawingRef& drawing);
    void startInlineSignature(const SignatureDrawingRef& drawing);
    // Writes the placed signature into a new staged draft; `box` in placement space, `frame` the
    // page it lies on. Throws when nothing was staged, so the editor shows its banner.
    QCoro::Task<> applyInlineSignature(SignatureDrawingRef drawing, QRectF box, ReaderPlacementFrame frame);
    void cancelInlineSignature();
    // The same for the image being placed.
    QCoro::Task<> applyInlineImage(QString imagePath, QRectF box, ReaderPlacementFrame frame);
    void cancelInlineImage();

signals:
    // The tab runs its initial tool.
    void initialToolStarted(ReaderTool tool);

private:
    void buildViewer();
    void refresh();
    void registerMenu();
    QCoro::Task<bool> stageEditSteps(EditOperation edit, QString name, StageOptions options);
    QCoro::Task<bool> saveSteps(SaveOptions options);
    // The page copy under the account the operation started with.
    QCoro::Task<bool> pageCopySteps(QString suffix, EditOperation operation, AccountGenerationGuard guard);
    // Cuts after page `cut` of `count` into two new library documents; opens neither.
    QCoro::Task<> splitSteps(qint64 cut, qint64 count, AccountGenerationGuard guard);
    std::vector<QWidget*> buildOverlays(QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page);
    void deleteDraftAfterNextFrame(const QString& path);
    // The exporter of the file actions: it never writes into the library's stored files.
    [[nodiscard]] PdfExporter fileExporter() const;
    // The overflow button's rectangle in window coordinates, where the share menu opens.
    [[nodiscard]] std::optional<QRectF> overflowAnchor() const;
    // No dialog covers the tab and its window is the navigator's top page.
    [[nodiscard]] bool isFrontRoute() const;
    QCoro::Task<> exportSteps();
    // The share menu (at the overflow button) or an e-mail draft with the current file.
    QCoro::Task<> sendCurrentPdf(bool byEmail);
    QCoro::Task<> printSteps();
    void showSnackBar(const QString& text);
    // Gives the image and signature layers their editors.
    void installPlacementEditors();
    // The panel, while shown, follows the slots.
    void updateSignaturePanel();
    // The annotated copy under the account the operation started with (reader_mark_tool.cpp).
    QCoro::Task<bool> annotatedCopySteps(EditOperation edit, AccountGenerationGuard guard);
    // The text tool (reader_inline_text.cpp).
    void switchInlineTextOn(bool adding);
    QCoro::Task<> beginInlineTextSteps(PdfPageTap tap);
    QWidget* buildInlineTextEditor(QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page);
    // --- notes (reader_note_tool.cpp)
    QWidget* buildNotePlacement(QWidget* parent, const PdfViewerPage& page);
    // --- the conversions (reader_conversions.cpp)
    // True when the user saved the ZIP or the workbook.
    QCoro::Task<bool> showImagePreview(QString zipPath, QString formatLabel, QString suggestedName);
    QCoro::Task<bool> showExcelPreview(std::vector<PdfXlsxPageTable> tables, QString suggestedName, QString workbookPath);
    // Copies a converted file where the user chooses; false when the save panel was cancelled.
    QCoro::Task<bool> saveConvertedFile(QString extension, QString suggestedName, QString convertedPath, QString typeLabel);
    // The DOCX of the source in a new private preview folder.
    QCoro::Task<QString> prepareWordPreview(QString sourcePath);
    // Stages a converted PDF and opens it as a new preview tab of the window.
    QCoro::Task<> openConvertedPdf(QString pdfPath);
    // The document's safe file name without ".pdf": the base of every converted file's name.
    [[nodiscard]] QString conversionBaseName() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:

    AppContext context_;
    ReaderDocumentPageParams params_;
    QVBoxLayout* layout_;
    ReaderDocumentChrome* chrome_ = nullptr;
    bool searchVisible_ = false;
    std::unique_ptr<PdfReaderAdapter> reader_;
    QPointer<PdfPageView> viewer_;
    ReaderOperationFlags flags_;
    std::optional<QString> progressMessage_;
    ReaderPlacementSlot textDraft_;
    ReaderPlacementSlot imagePlacement_;
    ReaderPlacementSlot noteDraft_;
    ReaderPlacementSlot signaturePlacement_;
    bool initialToolStarted_ = false;
    std::optional<QString> stagedFile_;
    std::optional<QString> pendingName_;
    std::unique_ptr<DesktopMenuRegistration> menuRegistration_;
    QPointer<SignatureToolsPanel> signaturePanel_;
    // --- notes (reader_note_tool.cpp)
    // The listing of the source's annotations that note lookups share; none before the first.
    std::shared_ptr<ReaderAnnotationListing> annotationList_;
    bool noteDialogOpen_ = false;
    // A failed listing is reported once per tab.
    bool noteListErrorShown_ = false;
    // Made once, so an update with the same availability changes nothing in the menu.
    DesktopMenuActions menuCallbacks_;
    // --- the conversions (reader_conversions.cpp)
    // The wall clock's microseconds of the last hand-off of a DOCX to the word processor.
    std::optional<std::int64_t> wordOpenedAt_;
    // Clears the "already opening" status ten seconds after a hand-off.
    std::unique_ptr<TimerHandle> wordStatusTimer_;
};

} // namespace app
