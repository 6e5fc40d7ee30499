#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/home/folder_browser.h"
#include "palvex_pdf/ui/home/tools_hub.h"
#include "palvex_pdf/ui/reader/reader_tool.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace app {

class AccountAction;
class DesktopBrandHeader;
class SecureBytes;
class DesktopMenuRegistration;
class DocumentOpenQueue;
class LibraryMergeFlow;
class LibrarySyncBinding;
class LibrarySyncStatus;
class OutlinedCard;

namespace detail {
class QuickActionGrid;
class WelcomeBanner;
} // namespace detail

// The home of the application for the life of the process: the library as the user sees it (its
// search text and favourites filter, handed to the folder browser), the one busy flag that keeps
// one long action running at a time, the library documents the reader showed as tabs (the reader
// workspace, offered again to the next reader window), the queue of PDFs the desktop asked to
// open, the home's menu commands and the cloud library binding. Every hand-off of a document
// leaves from here: to the reader, the vault, printing, sharing, e-mail and WhatsApp.
//
// Failures of its actions are shown as "common.error" snack bars, never raised. After every wait
// an action checks that the home still exists before it touches anything.
class LibraryPage : public QWidget {
    Q_OBJECT

public:
    // Below this width the window is compact: the tools action is an icon.
    static constexpr int compactBelow = 820;
    static constexpr int maxContentWidth = 1120;
    static constexpr int sideMargin = 24;
    static constexpr int headerHeight = 138;
    static constexpr int busySpinnerSize = 18;
    static constexpr std::chrono::milliseconds recoveryNoticeDuration{8000};

    explicit LibraryPage(const AppContext& context, QWidget* parent = nullptr);
    ~LibraryPage() override;

    // The busy guard: runs `action` unless another busy action runs (then nothing happens and
    // nothing is said); shows its failure; clears the flag however it ends; then opens the PDFs
    // that arrived meanwhile.
    QCoro::Task<> withBusy(std::function<QCoro::Task<>()> action);
    void showError(std::exception_ptr error);

    // Hand-offs to the reader, never busy-guarded (busy actions call them): the newest reader
    // window of this library takes them as tabs, else a new window opens with the workspace.
    QCoro::Task<> open(LibraryDocument document, std::optional<ReaderTool> initialTool = std::nullopt);
    QCoro::Task<> openMany(QList<LibraryDocument> documents, std::optional<ReaderTool> initialTool = std::nullopt);
    // The reader window takes the previews over; on a failure the caller still owns them.
    QCoro::Task<> openPreviews(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool = std::nullopt);

    // The desktop asked to open `path`: queued, and opened as soon as no busy action runs.
    void enqueueOpenPath(const QString& path);

    // "Open PDF": a view-only preview of a file chosen in the open panel (busy).
    QCoro::Task<> importPdf();
    // The sample PDF imported into the library (found again by its content) and opened (busy).
    QCoro::Task<> openExample();
    QCoro::Task<> openVault();
    QCoro::Task<> moveToVault(LibraryDocument document);
    QCoro::Task<> moveFolderToVault(LibraryFolder folder);
    // Confirms, then removes the document from the library; refused while busy.
    QCoro::Task<> remove(LibraryDocument document);
    QCoro::Task<> printDocument(LibraryDocument document);
    QCoro::Task<> shareDocument(LibraryDocument document);
    QCoro::Task<> emailDocument(LibraryDocument document);
    QCoro::Task<> whatsAppDocument(LibraryDocument document);
    void clearLibrarySearch();

    // The tools hub, pushed over the home; it returns at once (library_page_tools.cpp).
    QCoro::Task<> openTools();
    // Paper from the host's scanner, then viewed only, stored in the vault or in the library
    // (busy).
    QCoro::Task<> scanPdf();
    // An office document of any of the three kinds as a view-only PDF (busy).
    QCoro::Task<> importOfficeAsPdf();
    // Tests see the scan's buffer right after it was zeroed, before it is released.
    using ScanWipeHook = std::function<void(std::span<const std::uint8_t>)>;
    static void setScanWipeHookForTesting(ScanWipeHook hook);

    // The merges (busy), run by LibraryMergeFlow: whole documents or chosen pages, of library
    // documents or of PDF files chosen here (imported first, and kept in the library whatever
    // happens next). The result is a new library document, opened in the reader.
    // chooseMergeSource asks where the sources come from; it is no busy action itself, and does
    // nothing while one runs.
    QCoro::Task<> chooseMergeSource(bool selectedPages);
    QCoro::Task<> mergePdfs();
    QCoro::Task<> mergeWholeFiles();
    QCoro::Task<> mergeSelectedPages();
    QCoro::Task<> mergeFromFiles();

    [[nodiscard]] bool isBusy() const { return busy_; }
    [[nodiscard]] bool favoritesOnly() const { return favoritesOnly_; }
    [[nodiscard]] const QString& searchQuery() const { return searchQuery_; }
    [[nodiscard]] const QList<LibraryDocument>& workspaceDocuments() const { return workspaceDocuments_; }
    [[nodiscard]] const std::optional<QString>& activeDocumentId() const { return activeDocumentId_; }
    [[nodiscard]] int queuedPathCount() const { return static_cast<int>(openQueue_.size()); }
    // How many times the screen was built, for telling which changes rebuild it.
    [[nodiscard]] int buildCount() const { return buildCount_; }
    [[nodiscard]] bool isCompact() const { return width() < compactBelow; }

    [[nodiscard]] LibrarySyncBinding& syncBinding();
    // The bridge to the desktop's open requests (host tests that answer for the application
    // close it, so the home does not take the paths they expect).
    [[nodiscard]] DocumentOpenQueue* documentOpen() const { return documentOpen_.get(); }
    [[nodiscard]] FolderBrowser* browser() const { return browser_; }
    [[nodiscard]] QLineEdit* searchField() const { return searchField_; }
    [[nodiscard]] detail::QuickActionGrid* quickActions() const { return quickActions_; }
    [[nodiscard]] detail::WelcomeBanner* welcomeBanner() const { return banner_; }
    [[nodiscard]] DesktopBrandHeader* header() const { return header_; }
    [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    using Alive = std::shared_ptr<bool>;
    // What a busy action runs when the home is gone before it starts.
    static QCoro::Task<> homeNothingToDo();

    void buildHeader();
    void buildBody();
    QWidget* buildEmptyLibrary();
    QWidget* buildLockedCard();
    QWidget* libraryControls(QAbstractButton* favorites, QAbstractButton* newFolder, QAbstractButton* navigation, bool atLibraryRoot);
    QWidget* vaultShortcut();
    void nameSearchField();
    [[nodiscard]] FolderBrowser::Parameters browserParameters();
    // Rebuilds the screen from the state and the library.
    void refresh();
    void registerMenu();
    void listenToDocumentOpen();
    void scheduleRecoveryNotice();

    void drainOpenQueue();
    QCoro::Task<> runOpenPasses();
    QCoro::Task<> openQueuedPaths();
    // Stages `path` as a view-only preview under `displayName` (its own file name when none) and
    // opens it, its tab running `tool`; a home gone meanwhile disposes of it instead.
    QCoro::Task<> stageAndOpen(QString path, std::optional<QString> displayName = std::nullopt,
                               std::optional<ReaderTool> tool = std::nullopt);
    // Opens staged previews together; disposes each of them when the hand-off fails.
    QCoro::Task<> openStaged(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool = std::nullopt);
    void dropFromWorkspace(const QSet<QString>& ids);

    QCoro::Task<> importPdfNow();
    QCoro::Task<> openExampleNow();
    QCoro::Task<> moveToVaultNow(LibraryDocument document);
    QCoro::Task<> moveFolderToVaultNow(LibraryFolder folder);
    QCoro::Task<> printNow(LibraryDocument document);
    QCoro::Task<> shareNow(LibraryDocument document);
    QCoro::Task<> emailNow(LibraryDocument document);
    QCoro::Task<> whatsAppNow(LibraryDocument document);
    QCoro::Task<bool> confirmRemoval(const LibraryDocument& document);

    // The tools hub's actions and the conversions from the home (library_page_tools.cpp).
    [[nodiscard]] ToolsHubActions toolsHubActions();
    // A PDF of this computer as a view-only preview whose reader tab runs `tool` (busy).
    QCoro::Task<> choosePdfForTool(ReaderTool tool);
    QCoro::Task<> choosePdfForToolNow(ReaderTool tool);
    // An office document of one of `extensions` as a view-only PDF (busy); its failures are shown
    // in the conversion error dialog.
    QCoro::Task<> convertOfficeAsPdf(QStringList extensions);
    QCoro::Task<> convertOfficeAsPdfNow(QStringList extensions);
    QCoro::Task<> showConversionError(std::exception_ptr error);
    // Pictures of `extensions` as one view-only PDF (busy).
    QCoro::Task<> importImagesAsPdf(QStringList extensions);
    QCoro::Task<> importImagesAsPdfNow(QStringList extensions);
    QCoro::Task<> scanPdfNow();
    // The scan's steps after the scanner, with its bytes lent; the caller wipes them.
    QCoro::Task<> placeScan(SecureBytes& bytes);
    QCoro::Task<> viewScanOnly(const SecureBytes& bytes, QString name);
    QCoro::Task<> saveScanToLibrary(const SecureBytes& bytes, QString name);

    AppContext context_;
    // False from the start of destruction: what an awaiting action checks before it goes on.
    Alive alive_;
    std::unique_ptr<LibraryMergeFlow> merges_;
    std::unique_ptr<LibrarySyncBinding> sync_;
    QLineEdit* searchField_ = nullptr;
    std::unique_ptr<DesktopMenuRegistration> menuRegistration_;
    std::unique_ptr<DocumentOpenQueue> documentOpen_;
    std::deque<QString> openQueue_;
    bool drainingOpenQueue_ = false;
    bool busy_ = false;
    bool favoritesOnly_ = false;
    QString searchQuery_;
    QList<LibraryDocument> workspaceDocuments_;
    std::optional<QString> activeDocumentId_;
    int buildCount_ = 0;
    // Read at the start, shown after the first frame the home appears in.
    std::optional<QString> pendingRecoveryNotice_;

    DesktopBrandHeader* header_ = nullptr;
    QWidget* vaultAction_ = nullptr;
    QWidget* toolsIcon_ = nullptr;
    QWidget* toolsLabel_ = nullptr;
    QWidget* busyIndicator_ = nullptr;
    QWidget* openPdfAction_ = nullptr;
    QWidget* accountGap_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    detail::WelcomeBanner* banner_ = nullptr;
    detail::QuickActionGrid* quickActions_ = nullptr;
    QWidget* lockedCard_ = nullptr;
    QLabel* lockReason_ = nullptr;
    LibrarySyncStatus* syncStatus_ = nullptr;
    FolderBrowser* browser_ = nullptr;
    QWidget* emptyLibrary_ = nullptr;
    QList<QWidget*> emptyLibraryButtons_;
    // What the browser was last handed, so that it is rebuilt only when one of them changes.
    struct BrowserValues {
        QString searchText;
        bool favoritesOnly = false;
        bool enabled = true;
        bool hasContent = false;
        friend bool operator==(const BrowserValues&, const BrowserValues&) = default;
    };
    std::optional<BrowserValues> browserValues_;
};

} // namespace app
