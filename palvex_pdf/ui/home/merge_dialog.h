#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/ui/home/merge_dialog_parts.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace app {

namespace detail {

// The answer of the merge dialog: the documents in merge order (at least two) and the name as
// typed, not trimmed (the home makes a safe file name of it).
struct MergeRequest {
    QList<LibraryDocument> documents;
    QString name;
};

// The library home's choice of the documents to merge whole: the user ticks candidates, whose
// ticking order is the merge order, may reorder them, and names the new PDF. It reads and
// writes nothing.
class MergeDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 570;
    static constexpr double heightShare = 0.70;
    static constexpr int minimumHeight = 300;
    static constexpr int maximumHeight = 540;

    // `documents` are the candidates in the order offered; `context` gives the language and the
    // window whose height the dialog follows.
    MergeDialog(QList<LibraryDocument> documents, QWidget* context);

    [[nodiscard]] const QList<LibraryDocument>& selected() const { return selected_; }
    // Ticked: appended to the merge order; unticked: every entry of that id leaves it.
    void toggle(const LibraryDocument& document, bool ticked);
    // Moves the entry at `index` one place (`delta` -1 or +1) when that place exists.
    void move(int index, int delta);
    // Closes with the request when two or more are chosen and the name is not blank.
    void submit();

    [[nodiscard]] QLineEdit* nameField() const { return name_; }
    [[nodiscard]] QAbstractButton* mergeButton() const { return merge_; }

private:
    void rebuild();
    void rebuildOrder();
    [[nodiscard]] bool canSubmit() const;

    QList<LibraryDocument> documents_;
    QList<LibraryDocument> selected_;
    QList<QCheckBox*> boxes_;
    QList<QLabel*> positions_;
    QLabel* heading_;
    OrderedListBox order_;
    QLineEdit* name_;
    QAbstractButton* merge_;
};

// Shows the merge dialog over the window of `context`; nothing when cancelled or dismissed.
QCoro::Task<std::optional<MergeRequest>> chooseDocumentsToMerge(QWidget* context, QList<LibraryDocument> documents);

} // namespace detail
} // namespace app
