#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/reader/reader_tool.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/route_observer.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace app {

class DocumentRepository;
class ReaderDocumentPage;

// What the window reports after every change of its tabs: the library documents of the tabs in
// strip order (never previews) and the one to select next time.
using ReaderSessionReport = std::function<void(QList<LibraryDocument> documents, std::optional<QString> selectedId)>;

struct ReaderPageOptions {
    // The document to open; for previews, the transient record of the last preview.
    LibraryDocument document;
    std::optional<ReaderTool> initialTool = {};
    // Restored tabs, in strip order.
    QList<LibraryDocument> documents = {};
    // The window takes them over and disposes each of them.
    std::vector<StagedPdfPreview> previews = {};
    std::optional<QString> activeDocumentId = {};
    ReaderSessionReport onSessionChanged = {};
};

// The reader window: one tab per PDF (a library document or a view-only preview), each a
// ReaderDocumentPage kept alive while another is selected. It reports its library tabs back to
// the library, takes documents and previews handed to the newest open window, resolves every
// tab's pending edits before it leaves, and ends its session when the signed-in account changes.
class ReaderPage : public QWidget, public RouteAware {
    Q_OBJECT

public:
    struct Tab {
        LibraryDocument document;
        std::optional<ReaderTool> initialTool;
        std::optional<StagedPdfPreview> preview;
    };

    ReaderPage(const AppContext& context, ReaderPageOptions options, QWidget* parent = nullptr);
    ~ReaderPage() override;

    // Hand-off to the newest live window of the same library whose page is still on its
    // navigator (in front or covered); false when there is none, and nothing changes.
    static QCoro::Task<bool> openInActiveWorkspace(DocumentRepository& repository, QList<LibraryDocument> documents);
    // On false the caller still owns the previews.
    static QCoro::Task<bool> openPreviewsInActiveWorkspace(DocumentRepository& repository, std::vector<StagedPdfPreview> previews,
                                                           std::optional<ReaderTool> initialTool);

    // The transient library record a preview's tab shows.
    static LibraryDocument previewDocument(const StagedPdfPreview& preview);

    [[nodiscard]] const std::vector<Tab>& tabs() const { return tabs_; }
    [[nodiscard]] const QString& selectedId() const { return selectedId_; }
    [[nodiscard]] bool sessionEnded() const { return sessionEnded_; }
    // The page of a tab, if it was built.
    [[nodiscard]] ReaderDocumentPage* pageFor(const QString& documentId) const;
    // The name shown on a tab: the page's pending name, else the library's current record's.
    [[nodiscard]] QString tabName(const Tab& tab) const;
    [[nodiscard]] bool hasPendingEdits() const;

    void selectTab(const QString& documentId);
    QCoro::Task<> openDocuments(QList<LibraryDocument> documents);
    QCoro::Task<> openPreviews(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool);
    QCoro::Task<> closeTab(QString documentId);
    QCoro::Task<> resolveExit(bool toHome = false);
    QCoro::Task<> savePreviewToLibrary(StagedPdfPreview preview, std::optional<QString> folderId, std::optional<QString> name,
                                       std::optional<QString> sourcePath);
    QCoro::Task<> moveToVault(LibraryDocument document, std::optional<StagedPdfPreview> preview);
    // The account menu's document actions run on the selected tab once it can take them.
    QCoro::Task<> withActiveDocument(QCoro::Task<> (ReaderDocumentPage::*action)());

    void didPush() override {}
    void didPop() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addTab(Tab tab);
    [[nodiscard]] int indexOf(const QString& documentId) const;
    ReaderDocumentPage* ensurePage(const Tab& tab);
    void removePage(const QString& documentId);
    void rebuild();
    void rebuildStrip();
    // Scrolls the strip until the selected tab shows whole.
    void revealSelectedTab();
    void buildLive();
    void buildEnded();
    void clearLayout();
    void notifySession();
    void refreshDocumentMetadata();
    void endSession();
    void leaveWindow(bool toHome);
    void disposeLater(StagedPdfPreview preview);
    [[nodiscard]] bool mountedOnNavigator() const;
    [[nodiscard]] static ReaderPage* activeWorkspace(const DocumentRepository& repository);

    AppContext context_;
    ReaderPageOptions options_;
    std::vector<Tab> tabs_;
    QString selectedId_;
    // One page per document id, in the order the pages were first built.
    std::vector<std::pair<QString, QPointer<ReaderDocumentPage>>> pages_;
    std::int64_t sessionGeneration_ = 0;
    bool subscribed_ = false;
    bool resolvingExit_ = false;
    bool sessionEnded_ = false;
    QVBoxLayout* layout_;
    QWidget* strip_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    QScrollArea* stripScroll_ = nullptr;
    QPointer<QWidget> selectedTab_;
    QStackedLayout* stack_ = nullptr;
};

} // namespace app
