#include "palvex_pdf/ui/account/global_pdf_actions.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QFileInfo>
#include <QWidget>

namespace app {
namespace {

// One flag for the whole process: two menus must not open two panels either.
bool pickedPdfActionRunning = false;

// Sets the flag for one action and clears it on every way out, a failure or a dropped task included.
class PickedPdfActionClaim {
public:
    PickedPdfActionClaim() { pickedPdfActionRunning = true; }
    ~PickedPdfActionClaim() { pickedPdfActionRunning = false; }
    PickedPdfActionClaim(const PickedPdfActionClaim&) = delete;
    PickedPdfActionClaim& operator=(const PickedPdfActionClaim&) = delete;
};

bool pickedPdfScreenShown(const QPointer<QWidget>& screen) { return screen && screen->isVisible(); }

void showPickedPdfMessage(const QPointer<QWidget>& screen, const QString& key)
{
    if (!pickedPdfScreenShown(screen)) {
        return;
    }
    SnackBarRequest request;
    request.text = app::tr(screen, key);
    SnackBarQueue::of(screen).show(std::move(request));
}

QCoro::Task<std::optional<PickedPdfFile>> choosePickedPdf(FilePanels& panels, QWidget* context)
{
    QCoro::Task<std::optional<QString>> open = panels.openFile(context, {FileTypeGroup::pdf()});
    const std::optional<QString> path = co_await std::move(open);
    if (!path) {
        co_return std::nullopt;
    }
    co_return PickedPdfFile{*path, QFileInfo(*path).fileName()};
}

// The panel may still let other files through, and the file may go before it is used.
bool isAvailablePdf(const PickedPdfFile& file)
{
    return file.name.toLower().endsWith(QLatin1String(".pdf")) && QFileInfo(file.path).isFile();
}

QCoro::Task<> emailPickedFile(const GlobalPdfActions::Services& services, QPointer<QWidget> /*screen*/, PickedPdfFile file)
{
    // Whether the draft was sent is the mail program's business.
    QCoro::Task<PdfExportResult> email = services.exporter.emailPdf(file.path, file.name);
    (void)co_await std::move(email);
}

QCoro::Task<> handPickedFileToWhatsApp(const GlobalPdfActions::Services& services, QPointer<QWidget> screen, PickedPdfFile file)
{
    QCoro::Task<> handing = sendPdfCopyToWhatsApp(services.whatsApp, services.exporter, screen, file.path, file.name);
    co_await std::move(handing);
}

QCoro::Task<> printPickedFile(const GlobalPdfActions::Services& services, QPointer<QWidget> screen, PickedPdfFile file)
{
    // The content stays in a buffer that wipes itself when the print ends, however it ends.
    QCoro::Task<std::shared_ptr<SecureBytes>> read = runInBackground(
        [](const QString& path) { return std::make_shared<SecureBytes>(posix::readWholeSecure(path)); }, file.path);
    const std::shared_ptr<SecureBytes> bytes = co_await std::move(read);
    if (!pickedPdfScreenShown(screen)) {
        co_return;
    }
    // A picked file's pages are not counted, so the card layout is not offered.
    QCoro::Task<std::optional<PdfPrintOptions>> choice = choosePdfPrintLayout(screen, 0);
    const std::optional<PdfPrintOptions> options = co_await std::move(choice);
    if (!options || !pickedPdfScreenShown(screen)) {
        co_return;
    }
    QCoro::Task<bool> print = services.printer.print(bytes->view(), options->landscape, file.name);
    (void)co_await std::move(print);
}

} // namespace

GlobalPdfActions::GlobalPdfActions(Services services) : services_(std::make_shared<const Services>(std::move(services))) {}

GlobalPdfActions::GlobalPdfActions(const AppContext& context, QWidget* window)
    : GlobalPdfActions(Services{
          context.filePanels(),
          PdfExporter(context.messenger(), context.filePanels(), window),
          PdfWhatsAppGuide(context.messenger()),
          PdfPrinter(context.messenger()),
      })
{
}

bool GlobalPdfActions::isRunning() { return pickedPdfActionRunning; }

QCoro::Task<> GlobalPdfActions::emailPickedPdf(QWidget* context) const { return withPickedPdf(context, &emailPickedFile); }

QCoro::Task<> GlobalPdfActions::whatsAppPickedPdf(QWidget* context) const
{
    return withPickedPdf(context, &handPickedFileToWhatsApp);
}

QCoro::Task<> GlobalPdfActions::printPickedPdf(QWidget* context) const { return withPickedPdf(context, &printPickedFile); }

QCoro::Task<> GlobalPdfActions::withPickedPdf(QWidget* context, Action action) const
{
    // Nothing of this object is used after the first wait: the menu that owns it may be gone.
    const std::shared_ptr<const Services> services = services_;
    if (pickedPdfActionRunning) {
        co_return;
    }
    const PickedPdfActionClaim claim;
    const QPointer<QWidget> screen(context);
    QCoro::Task<std::optional<PickedPdfFile>> choose = choosePickedPdf(services->panels, context);
    const std::optional<PickedPdfFile> picked = co_await std::move(choose);
    if (!picked || !pickedPdfScreenShown(screen)) {
        co_return;
    }
    if (!isAvailablePdf(*picked)) {
        showPickedPdfMessage(screen, QStringLiteral("global.chooseAvailablePdf"));
        co_return;
    }
    QString failureKey;
    try {
        QCoro::Task<> run = action(*services, screen, *picked);
        co_await std::move(run);
    } catch (const PdfCopyAlreadyExistsException&) {
        failureKey = QStringLiteral("global.copyExists");
    } catch (...) {
        failureKey = QStringLiteral("global.actionFailed");
    }
    if (!failureKey.isEmpty()) {
        showPickedPdfMessage(screen, failureKey);
    }
}

} // namespace app
