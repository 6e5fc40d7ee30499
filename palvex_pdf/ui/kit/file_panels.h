#pragma once

#include "palvex_pdf/ui/kit/file_type_group.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

namespace app {

// The desktop's file panels: the open panel for one file or several, and the save panel. Every
// screen asks for files through the one instance its AppContext hands it; tests install a
// scripted one. The panels only choose: whether a chosen file suits the caller is checked by the
// caller afterwards, because a panel may still let other files through.
class FilePanels {
public:
    virtual ~FilePanels() = default;

    // One existing file of the given types, or nothing when the panel is cancelled. `context` is
    // the widget the request comes from; the panel stands over its window.
    virtual QCoro::Task<std::optional<QString>> openFile(QWidget* context, std::vector<FileTypeGroup> types) = 0;
    // Several existing files in the order they were chosen; empty when cancelled.
    virtual QCoro::Task<QStringList> openFiles(QWidget* context, std::vector<FileTypeGroup> types) = 0;
    // Where to save a new file of `type`, proposing `suggestedName`; nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> saveFile(QWidget* context, QString suggestedName, FileTypeGroup type) = 0;
};

} // namespace app
