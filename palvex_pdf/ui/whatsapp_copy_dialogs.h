#pragma once

#include "palvex_pdf/ui/app_dialog.h"

#include <QCoroTask>

#include <chrono>

namespace app {

// Explains the WhatsApp hand-off and asks for consent before a copy is written: in the library
// wording the copy of the user's PDF is saved where the user chooses; in the vault wording the copy
// leaves the vault. Answers true only for "save copy".
class WhatsAppCopyDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 420;

    WhatsAppCopyDialog(const QString& documentName, bool fromVault, QWidget* parent = nullptr);
};

// The dialog over the window of `context`; false when declined or dismissed.
QCoro::Task<bool> confirmWhatsAppCopy(QWidget* context, QString documentName, bool fromVault = false);

// Tells in a snack bar where the copy for WhatsApp was saved when WhatsApp could not be opened;
// it stays longer than other messages, so the path can be read.
inline constexpr std::chrono::milliseconds whatsAppCopySavedWarningDuration{12000};
void showWhatsAppCopySavedWarning(QWidget* context, const QString& path);

} // namespace app
