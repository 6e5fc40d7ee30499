#pragma once

#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <chrono>
#include <functional>

namespace app {

class PdfExporter;
class PdfWhatsAppGuide;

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

// What a screen changes in the WhatsApp hand-off.
struct WhatsAppHandOffOptions {
    // Told when WhatsApp is not installed.
    QString unavailableKey = QStringLiteral("home.whatsappUnavailable");
    // Runs after the consent, before the save panel; false ends the hand-off without a word (the
    // screen's own guard, which may have closed meanwhile).
    std::function<bool()> beforeCopy = {};
};

// The WhatsApp hand-off of a PDF outside the vault, from `screen`: the unavailable message when
// WhatsApp is not installed; otherwise the consent, a new copy where the user chooses, and WhatsApp
// opened on it (the saved-copy warning when that fails). A screen no longer shown ends it quietly;
// a declined consent or a cancelled save panel ends it without a word. Failures of the copy
// propagate. `guide` and `exporter` must outlive the hand-off.
QCoro::Task<> sendPdfCopyToWhatsApp(const PdfWhatsAppGuide& guide, const PdfExporter& exporter, QPointer<QWidget> screen, QString path,
                                    QString name, WhatsAppHandOffOptions options = {});

} // namespace app
