#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/pdf/pdf_page_selection.h"
#include "palvex_pdf/ui/home/merge_dialog_parts.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace app {

class LabeledField;
class LinearProgressLine;

// The answer of the page merge dialog: the chosen pages in output order (never empty; a page may
// come more than once) and the name of the new PDF, trimmed and never empty.
struct PageMergeRequest {
    QList<PdfPageSelection> pages;
    QString name;
};

// Composes a new PDF from chosen pages of one or more PDFs: the user picks a source, types page
// numbers and ranges ("1,3-5"), adds them to the output list, orders or removes entries, and
// names the result. It reads nothing but page counts, in a worker, each kept for the dialog's
// life; a count that arrives for a source the user has left is kept and changes nothing shown.
class PageMergeDialog : public AppDialog {
    Q_OBJECT

public:
    // The stored file of a document; throws when the library refuses the lookup.
    using PathForDocument = std::function<QString(const LibraryDocument&)>;
    // Reads a file's page count off the interface thread.
    using PageCounter = std::function<QCoro::Task<qint64>(QString path)>;

    static constexpr int contentWidth = 630;
    static constexpr double heightShare = 0.72;
    static constexpr int minimumHeight = 360;
    static constexpr int maximumHeight = 620;

    struct Options {
        // Not empty, in the order offered.
        QList<LibraryDocument> documents;
        PathForDocument pathForDocument;
        // None: the page operations' own count.
        PageCounter pageCounter;
    };

    PageMergeDialog(Options options, QWidget* context);
    ~PageMergeDialog() override;

    [[nodiscard]] const LibraryDocument& source() const { return source_; }
    [[nodiscard]] bool isLoadingPages() const { return loadingPages_; }
    [[nodiscard]] const std::optional<QString>& loadError() const { return loadError_; }
    [[nodiscard]] const std::optional<QString>& pageError() const { return pageError_; }
    [[nodiscard]] std::optional<qint64> cachedPageCount(const QString& documentId) const;
    // The output list: each entry's document and zero-based page index, in order.
    [[nodiscard]] QList<std::pair<LibraryDocument, qint64>> chosen() const;

    void selectSource(const LibraryDocument& document);
    // Adds the pages the page field names, or shows why it cannot.
    void addPages();
    // Moves the entry at `index` one place (`delta` -1 or +1) when that place exists.
    void move(int index, int delta);
    void removeAt(int index);
    // Closes with the request when pages are chosen and the name is not blank.
    void submit();

    [[nodiscard]] QComboBox* sourceField() const { return sourceBox_; }
    [[nodiscard]] QLineEdit* pagesField() const { return pages_; }
    [[nodiscard]] QLineEdit* nameField() const { return name_; }
    [[nodiscard]] QAbstractButton* addButton() const { return add_; }
    [[nodiscard]] QAbstractButton* createButton() const { return create_; }

    // The text shown for a refused page text: by the parser's message, for a source of `pageCount`.
    static QString pageInputError(const QObject* context, const QString& parserMessage, qint64 pageCount);

private:
    struct ChosenPage {
        LibraryDocument document;
        qint64 pageIndex = 0;
    };

    QCoro::Task<> loadPageCount();
    // Shows the state; the output list is made anew only when `chosenChanged`.
    void rebuild(bool chosenChanged = false);
    void rebuildChosen();
    [[nodiscard]] std::optional<qint64> sourceCount() const;
    [[nodiscard]] bool canSubmit() const;

    Options options_;
    QHash<QString, qint64> pageCounts_;
    QList<ChosenPage> chosen_;
    LibraryDocument source_;
    bool loadingPages_ = false;
    std::optional<QString> loadError_;
    std::optional<QString> pageError_;
    // Why the last submission could not read a source's path; cleared by the next change.
    std::optional<QString> submitError_;
    // False once the dialog goes: what a count arriving late checks.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QComboBox* sourceBox_;
    LinearProgressLine* loading_;
    QLabel* loadErrorLabel_;
    QLabel* countLabel_;
    LabeledField* pagesField_;
    QLineEdit* pages_;
    QAbstractButton* add_;
    QLabel* heading_;
    detail::OrderedListBox chosenBox_;
    QLabel* submitErrorLabel_;
    QLineEdit* name_;
    QAbstractButton* create_;
};

// Shows the page merge dialog over the window of `context`; nothing when cancelled or dismissed.
QCoro::Task<std::optional<PageMergeRequest>> choosePagesToMerge(QWidget* context, PageMergeDialog::Options options);

} // namespace app
