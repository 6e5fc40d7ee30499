#include "palvex_pdf/ui/kit/dialog_file_panels.h"

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/kit/widget_tree.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

namespace app {

namespace {

const QString panelName = QStringLiteral("file-panel");

} // namespace

// The panel opens where the user last chose a file; the first time in the user's documents folder
// (its name from the desktop's user folders), or the home folder when there is none. Never the
// program's working folder, which under ./run is the source checkout.
QString DialogFilePanels::startFolder() const
{
    if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) {
        return lastFolder_;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) {
        return documents;
    }
    return QDir::homePath();
}

QFileDialog* DialogFilePanels::makeDialog(QWidget* context, const std::vector<FileTypeGroup>& types) const
{
    auto* dialog = new QFileDialog(context != nullptr ? hostWindow(context) : nullptr);
    dialog->setObjectName(panelName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !nativeDialog_);
    dialog->setDirectory(startFolder());
    // "Scan.PDF" is a PDF too.
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    QStringList filters;
    for (const FileTypeGroup& type : types) {
        filters << type.nameFilter();
    }
    dialog->setNameFilters(filters);
    return dialog;
}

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
    if (chosen && !chosen->isEmpty()) {
        lastFolder_ = QFileInfo(chosen->constFirst()).absolutePath();
    }
    co_return chosen.value_or(QStringList());
}

QCoro::Task<std::optional<QString>> DialogFilePanels::openFile(QWidget* context, std::vector<FileTypeGroup> types)
{
    QFileDialog* dialog = makeDialog(context, types);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    const QStringList chosen = co_await run(dialog);
    co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.constFirst());
}

QCoro::Task<QStringList> DialogFilePanels::openFiles(QWidget* context, std::vector<FileTypeGroup> types)
{
    QFileDialog* dialog = makeDialog(context, types);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> DialogFilePanels::saveFile(QWidget* context, QString suggestedName, FileTypeGroup type)
{
    QFileDialog* dialog = makeDialog(context, {type});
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
