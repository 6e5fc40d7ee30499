#include "palvex_pdf/ui/kit/dialog_file_panels.h"

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/kit/widget_tree.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace app {

namespace {

const QString panelName = QStringLiteral("file-panel");

QFileDialog* makeDialog(QWidget* context, bool nativeDialog, const std::vector<FileTypeGroup>& types)
{
    auto* dialog = new QFileDialog(context != nullptr ? hostWindow(context) : nullptr);
    dialog->setObjectName(panelName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !nativeDialog);
    QStringList filters;
    for (const FileTypeGroup& type : types) {
        filters << type.nameFilter();
    }
    dialog->setNameFilters(filters);
    return dialog;
}

} // namespace

DialogFilePanels& DialogFilePanels::desktop()
{
    static DialogFilePanels panels;
    return panels;
}

QFileDialog* DialogFilePanels::openDialog(const QWidget* context)
{
    if (context == nullptr) {
        return nullptr;
    }
    for (auto* dialog : hostWindow(context)->findChildren<QFileDialog*>(panelName, Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Waits for the dialog's answer without a nested event loop. A dialog that goes away unanswered
// (its window closed under it) answers "nothing", so no caller waits forever.
QCoro::Task<QStringList> DialogFilePanels::run(QFileDialog* dialog)
{
    const QPointer<QFileDialog> guard(dialog);
    auto answer = std::make_shared<Completer<QStringList>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        answer->complete(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(std::nullopt); });
    dialog->open();
    const std::optional<QStringList> chosen = co_await *answer;
    if (guard) {
        guard->hide();
        guard->deleteLater();
    }
    co_return chosen.value_or(QStringList());
}

QCoro::Task<std::optional<QString>> DialogFilePanels::openFile(QWidget* context, std::vector<FileTypeGroup> types)
{
    QFileDialog* dialog = makeDialog(context, nativeDialog_, types);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    const QStringList chosen = co_await run(dialog);
    co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.constFirst());
}

QCoro::Task<QStringList> DialogFilePanels::openFiles(QWidget* context, std::vector<FileTypeGroup> types)
{
    QFileDialog* dialog = makeDialog(context, nativeDialog_, types);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> DialogFilePanels::saveFile(QWidget* context, QString suggestedName, FileTypeGroup type)
{
    QFileDialog* dialog = makeDialog(context, nativeDialog_, {type});
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // A name typed without any extension gets the group's, as the desktop's save panels do.
    if (!type.extensions.isEmpty()) {
        dialog->setDefaultSuffix(type.extensions.constFirst());
    }
    dialog->selectFile(suggestedName);
    const QStringList chosen = co_await run(dialog);
    co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.constFirst());
}

} // namespace app
