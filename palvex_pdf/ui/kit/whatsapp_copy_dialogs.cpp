/*
 * A copy of a PDF is handed to WhatsApp in a fixed order: availability, consent, the screen's own
 * guard, export, then opening WhatsApp on the saved file. sendPdfCopyToWhatsApp() drives these
 * steps as a coroutine and ends at the first one that says no. The screen may close during a wait,
 * so it is held in a QPointer and tested again before it is used for a dialog or a message.
 */
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QLabel>

namespace app {

WhatsAppCopyDialog::WhatsAppCopyDialog(const QString& documentName, bool fromVault, QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("whatsapp-copy-dialog"));
    bindText(titleLabel(), QStringLiteral("whatsapp.title"));
    auto* text = new QLabel();
    text->setObjectName(QStringLiteral("whatsapp-copy-text"));
    text->setWordWrap(true);
    text->setFont(AppTheme::font(TextRole::bodyMedium));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().onSurfaceVariant)));
    bindText(text, fromVault ? QStringLiteral("whatsapp.vaultCopy") : QStringLiteral("whatsapp.libraryCopy"),
             {{QStringLiteral("name"), documentName}});
    setContent(text, contentWidth);
    // The label is empty here because bindText() below fills it, and fills it again when the
    // language changes.
    auto* cancel = addAction(AppButton::Variant::text, QString(), [this] { finish(false); });
    cancel->setObjectName(QStringLiteral("whatsapp-copy-cancel"));
    bindText(cancel, QStringLiteral("common.cancel"));
    auto* save = addAction(AppButton::Variant::filled, QString(), [this] { finish(true); });
    save->setObjectName(QStringLiteral("whatsapp-save-copy"));
    bindText(save, QStringLiteral("whatsapp.saveCopy"));
}

QCoro::Task<bool> confirmWhatsAppCopy(QWidget* context, QString documentName, bool fromVault)
{
    const std::optional<bool> answer = co_await showDialog<bool>(context, new WhatsAppCopyDialog(documentName, fromVault));
    co_return answer.value_or(false);
}

void showWhatsAppCopySavedWarning(QWidget* context, const QString& path)
{
    SnackBarRequest request;
    // The text is looked up once for the request, so a bar already waiting or on screen keeps its
    // language if that changes.
    request.text = app::trArgs(context, QStringLiteral("whatsapp.openFailed"), {{QStringLiteral("path"), path}});
    request.duration = whatsAppCopySavedWarningDuration;
    request.key = QStringLiteral("whatsapp-open-failed");
    SnackBarQueue::of(context).show(std::move(request));
}

namespace {

// The pointer is tested first because it turns null when the screen is destroyed; a screen that
// exists but is hidden also counts as not shown.
bool whatsAppScreenShown(const QPointer<QWidget>& screen) { return screen && screen->isVisible(); }

} // namespace

QCoro::Task<> sendPdfCopyToWhatsApp(const PdfWhatsAppGuide& guide, const PdfExporter& exporter, QPointer<QWidget> screen, QString path,
                                    QString name, WhatsAppHandOffOptions options)
{
    QCoro::Task<bool> availability = guide.isAvailable();
    const bool available = co_await std::move(availability);
    if (!available) {
        if (whatsAppScreenShown(screen)) {
            SnackBarRequest request;
            request.text = app::tr(screen, options.unavailableKey);
            SnackBarQueue::of(screen).show(std::move(request));
        }
        co_return;
    }
    if (!whatsAppScreenShown(screen)) {
        co_return;
    }
    // The third argument keeps its default of false, so the dialog uses the library wording.
    QCoro::Task<bool> consent = confirmWhatsAppCopy(screen, name);
    const bool consented = co_await std::move(consent);
    // The order matters: beforeCopy runs only after a yes and with the screen still shown, and an
    // empty function counts as permission.
    if (!consented || !whatsAppScreenShown(screen) || (options.beforeCopy && !options.beforeCopy())) {
        co_return;
    }
    QCoro::Task<PdfExportResult> copying = exporter.exportNewCopyPdf(path, name);
    const PdfExportResult copy = co_await std::move(copying);
    // Every result without a saved file ends here silently, including a status of saved that
    // carries no path.
    if (copy.status != PdfExportStatus::saved || !copy.savedPath) {
        co_return;
    }
    bool revealed = true;
    // The copy exists by now, so a failure to open WhatsApp becomes a flag and the user can still
    // be told the path. The screen is not tested before this step: a saved copy is revealed even
    // if the screen has closed, and only the warning needs it.
    try {
        QCoro::Task<> reveal = guide.revealPdf(*copy.savedPath);
        co_await std::move(reveal);
    } catch (...) {
        revealed = false;
    }
    if (!revealed && whatsAppScreenShown(screen)) {
        showWhatsAppCopySavedWarning(screen, *copy.savedPath);
    }
}

} // namespace app
