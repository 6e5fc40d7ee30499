#pragma once

#include "palvex_pdf/ui/kit/file_panels.h"

class QFileDialog;

namespace app {

// The file panels over QFileDialog, window-modal over the requesting window and awaited without
// a nested event loop. Qt shows the desktop's own dialog (the portal or the platform theme's)
// where there is one; `nativeDialog` false keeps Qt's own dialog, which tests can drive. Panels
// open in the folder of the last file chosen, at first in the user's documents folder.
class DialogFilePanels final : public FilePanels {
public:
    explicit DialogFilePanels(bool nativeDialog = true) : nativeDialog_(nativeDialog) {}

    // The panels of the running application.
    static DialogFilePanels& desktop();

    QCoro::Task<std::optional<QString>> openFile(QWidget* context, std::vector<FileTypeGroup> types) override;
    QCoro::Task<QStringList> openFiles(QWidget* context, std::vector<FileTypeGroup> types) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget* context, QString suggestedName, FileTypeGroup type) override;

    // The dialog a request has open (Qt's own dialog only), or null; for tests driving it.
    [[nodiscard]] static QFileDialog* openDialog(const QWidget* context);

    // Where the next panel opens.
    [[nodiscard]] QString startFolder() const;

private:
    [[nodiscard]] QFileDialog* makeDialog(QWidget* context, const std::vector<FileTypeGroup>& types) const;
    QCoro::Task<QStringList> run(QFileDialog* dialog);

    bool nativeDialog_;
    // The folder of the last file chosen in any panel of this run.
    QString lastFolder_;
};

} // namespace app
