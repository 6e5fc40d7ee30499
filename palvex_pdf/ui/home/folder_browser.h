#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"
#include "palvex_pdf/ui/home/folder_browser_view.h"

#include <QCoroTask>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QVBoxLayout;

namespace app {

class DocumentRepository;

namespace detail {
class DocumentColumn;
class DocumentRow;
class FolderRow;
} // namespace detail

// The library home's folders and documents: the folder list, the documents of the folder shown
// (or of the whole library while searching or showing favourites), and the folder and document
// operations that stay inside the library. The home owns the search text and the
// favourites-only flag and hands in callbacks for everything that leaves the browser; the
// browser keeps only the folder shown and whether one of its changes runs. It reads the library
// again on every change the library announces (and on rebuild()); the builds in between (a
// keystroke of the search, another folder, a resize) reuse what it read.
class FolderBrowser : public QWidget {
    Q_OBJECT

public:
    using DocumentAction = std::function<QCoro::Task<>(LibraryDocument document)>;
    // Builds the toolbar row above the panels from the three buttons the browser hands over.
    using ControlsBuilder = std::function<QWidget*(QWidget* context, QAbstractButton* favorites, QAbstractButton* newFolder,
                                                   QAbstractButton* navigation, bool atLibraryRoot)>;

    // What the home hands the browser on every build. No callback may be empty.
    struct Parameters {
        DocumentAction onOpen;
        // Confirms and removes the document.
        DocumentAction onRemove;
        std::function<void(std::exception_ptr error)> onShowError;
        // Completes when the vault flow has ended; the browser stays busy until then.
        DocumentAction onMoveToVault;
        std::function<QCoro::Task<>(LibraryFolder folder)> onMoveFolderToVault;
        DocumentAction onPrint;
        DocumentAction onShare;
        DocumentAction onEmail;
        DocumentAction onWhatsApp;
        QString searchText; // untrimmed
        bool favoritesOnly = false;
        std::function<void(bool favoritesOnly)> onFavoritesOnlyChanged;
        std::function<void()> onClearSearch;
        // False disables every control (the home is busy or the library is locked).
        bool enabled = true;
        // The library holds a document or a folder; without, the home shows its own empty card.
        bool hasContent = false;
        ControlsBuilder controlsBuilder;
    };

    // From this width the panels stand side by side.
    static constexpr int columnsFromWidth = 700;

    FolderBrowser(DocumentRepository& repository, Parameters parameters, QWidget* parent = nullptr);
    ~FolderBrowser() override;

    // The home's values changed: build again with them; the folder shown stays.
    void setParameters(Parameters parameters);
    [[nodiscard]] const Parameters& parameters() const { return parameters_; }
    // Reads the library again and rebuilds.
    void rebuild();

    [[nodiscard]] const std::optional<QString>& currentFolderId() const { return currentFolderId_; }
    [[nodiscard]] bool busy() const { return busy_; }
    // No folder shown and favourites-only off; a search at the root still counts.
    [[nodiscard]] bool atLibraryRoot() const { return !currentFolderId_ && !parameters_.favoritesOnly; }
    [[nodiscard]] bool sideBySide() const { return sideBySide_; }
    [[nodiscard]] const detail::FolderBrowserView& view() const { return view_; }
    [[nodiscard]] detail::DocumentColumn* documentColumn() const { return documentColumn_; }

    // What the controls run. Each operation completes when it has ended; the controls start them
    // without waiting.
    void browseFolder(std::optional<QString> folderId);
    void toggleFavorites();
    // Runs one change of the library: refused while another runs or while disabled; the browser
    // is busy meanwhile; a failure goes to onShowError.
    QCoro::Task<> change(std::function<QCoro::Task<>()> action);
    QCoro::Task<std::optional<QString>> askName(std::optional<QString> existing = std::nullopt);
    QCoro::Task<> createFolder();
    QCoro::Task<> renameFolder(LibraryFolder folder);
    QCoro::Task<> deleteFolder(LibraryFolder folder);
    QCoro::Task<> moveFolder(LibraryFolder folder);
    QCoro::Task<> moveDocument(LibraryDocument document);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] bool controlsActive() const { return parameters_.enabled && !busy_; }
    // Lays the browser out again from the library as last read.
    void build();
    // Builds every row anew when the language is not the one the rows were built in.
    void followLanguage();
    void setBusy(bool busy);
    void buildControls();
    void buildFoldersPanel(QHash<QString, QPointer<detail::FolderRow>>& kept);
    void buildDocumentsPanel(QHash<QString, QPointer<detail::FolderRow>>& kept);
    QWidget* breadcrumb();
    detail::FolderRow* folderRow(const LibraryFolder& folder, QWidget* panel, QHash<QString, QPointer<detail::FolderRow>>& kept);
    detail::DocumentRow* documentRow(int index, const LibraryDocument& document, bool compact, QWidget* parent);
    QCoro::Task<bool> confirmFolderRemoval(LibraryFolder folder);
    // `change` of a move chosen under `generation`: dropped unless the library is still open to
    // the same account, checked before and again inside the change.
    QCoro::Task<> changeUnderAccount(std::int64_t generation, std::function<QCoro::Task<>()> apply);

    DocumentRepository& repository_;
    Parameters parameters_;
    std::optional<QString> currentFolderId_;
    bool busy_ = false;
    bool sideBySide_ = false;
    detail::NameKeyCache keys_;
    // The library as last read: read again by rebuild() (every announced change), reused by the
    // builds of a keystroke, a folder change or a resize.
    std::shared_ptr<const detail::LibraryCatalogue> catalogue_;
    detail::FolderBrowserView view_;

    QVBoxLayout* layout_;
    QPointer<QWidget> controls_;
    QWidget* panels_;
    QBoxLayout* panelsLayout_;
    QWidget* foldersPanel_;
    QWidget* documentsPanel_;
    detail::DocumentColumn* documentColumn_;
    // Folder rows kept from one build to the next while their folder, count and language stay.
    QHash<QString, QPointer<detail::FolderRow>> folderRows_;
    // The language of the last build: the kept rows' counts and dates are worded in it.
    QLocale builtIn_;
    // The focusable controls of this build in the order they are seen; Tab follows it.
    QList<QWidget*> tabChain_;
};

} // namespace app
