#pragma once

#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace app {

class CountedTextField;

// What a caller may change of the name dialog.
struct FolderNameDialogOptions {
    // The field's label, a text key.
    QString labelKey = QStringLiteral("folder.name");
    // Told of every change of the text (the vault counts typing as activity).
    std::function<void(const QString&)> onChanged = {};
};

// Asks for a folder's name: one field labelled "folder.name", filled with the current name when
// there is one, focused at once, 120 characters with its counter. Enter or the confirming action
// answer the field's text trimmed (which may be empty); cancelling answers nothing.
class FolderNameDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int maxNameLength = 120;

    // `titleKey` and `confirmKey` are text keys ("folder.new" and "folder.create", say).
    FolderNameDialog(QWidget* context, const QString& titleKey, const QString& confirmKey, const QString& existing = {},
                     FolderNameDialogOptions options = {});

    [[nodiscard]] CountedTextField* field() const { return field_; }

private:
    void submit();

    CountedTextField* field_;
};

// Shows the dialog over the window of `context`.
QCoro::Task<std::optional<QString>> askFolderName(QWidget* context, QString titleKey, QString confirmKey, QString existing = {},
                                                  FolderNameDialogOptions options = {});

} // namespace app
