#pragma once

#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QAbstractButton>
#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;

namespace app {

// The text key of what is wrong with a PDF name typed by the user, or nothing when it may be
// used: "reader.nameRequired" for an empty name (".", "..", ".pdf" count as empty),
// "reader.invalidName" for one longer than 120 UTF-16 units with ".pdf", ending in a full stop,
// or holding a path separator, a control character or one of < > : " | ? *. ".pdf" is appended
// for the length unless the name already ends with it in any letter case.
std::optional<QString> validatePdfName(const std::optional<QString>& text);

// Asks for a tab's new name: the field takes the name without ".pdf", which stands beside it as a
// fixed suffix. Only a valid name closes the dialog (with the text trimmed); Enter and the main
// button check it first and show what is wrong under the field.
class ReaderRenameDialog : public AppDialog {
    Q_OBJECT

public:
    // 116 leaves room for ".pdf" within the 120 the library takes.
    static constexpr int maxFieldLength = 116;
    static constexpr int contentWidth = 360;

    // `savesPreview`: the tab is a view-only preview without edits, so renaming saves a copy into
    // the library; the dialog says so and its main button reads "save and rename".
    ReaderRenameDialog(const QString& currentName, bool savesPreview, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* field() const { return field_; }
    [[nodiscard]] QLabel* errorLabel() const { return error_; }

private:
    void submit();
    void showProblem(const std::optional<QString>& key);

    QLineEdit* field_;
    QLabel* error_;
    bool checked_ = false;
};

// The dialog over the window of `context`; the chosen name trimmed, nothing when cancelled.
QCoro::Task<std::optional<QString>> askReaderRename(QWidget* context, QString currentName, bool savesPreview);

// One choice of a reader dialog: an icon, a title and (when its key is not empty) a subtitle; a
// click answers it.
class ReaderChoiceRow final : public QAbstractButton {
    Q_OBJECT

public:
    ReaderChoiceRow(const QString& name, const QString& icon, const QString& titleKey, const QString& subtitleKey,
                    QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

enum class ReaderMoveDestination { library, vault };

// Where to move the tab's PDF: a library folder (chosen next) or the vault.
class ReaderMoveDestinationDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 360;

    explicit ReaderMoveDestinationDialog(QWidget* parent = nullptr);
};

// The dialog over the window of `context`; nothing when cancelled or dismissed.
QCoro::Task<std::optional<ReaderMoveDestination>> chooseReaderMoveDestination(QWidget* context);

// Before a view-only PDF is moved: a copy is saved into the library, the original stays as it
// is. True only for "save and move".
QCoro::Task<bool> confirmPreviewMove(QWidget* context);

} // namespace app
