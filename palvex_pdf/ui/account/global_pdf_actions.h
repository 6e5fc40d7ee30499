#pragma once

#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_printer.h"
#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app {

class AppContext;
class FilePanels;

// A PDF the user picked with the open panel, used where it is, never imported.
struct PickedPdfFile {
    QString path;
    // The file name as the panel reported it.
    QString name;

    friend bool operator==(const PickedPdfFile&, const PickedPdfFile&) = default;
};

// E-mail, WhatsApp and printing for any PDF of the computer: each action first asks for a file
// with the open panel, checks it, then runs the output service on the file in place. The actions
// tell the user their own outcome in snack bars and never fail towards their caller. Only one of
// them runs at a time in the whole process; a request meanwhile is dropped.
class GlobalPdfActions {
public:
    struct Services {
        FilePanels& panels;
        PdfExporter exporter;
        PdfWhatsAppGuide whatsApp;
        PdfPrinter printer;
    };

    explicit GlobalPdfActions(Services services);
    // The file panels of `context` and the host's services over its messenger; the save panel
    // stands over the window of `window`.
    GlobalPdfActions(const AppContext& context, QWidget* window);

    // Each completes when its action has ended; `context` is the screen the action runs from. An
    // action outlives this object and its screen: what it finds gone it leaves alone.
    [[nodiscard]] QCoro::Task<> emailPickedPdf(QWidget* context) const;
    [[nodiscard]] QCoro::Task<> whatsAppPickedPdf(QWidget* context) const;
    [[nodiscard]] QCoro::Task<> printPickedPdf(QWidget* context) const;

    // Whether a picked-PDF action runs anywhere in the process.
    [[nodiscard]] static bool isRunning();

private:
    using Action = std::function<QCoro::Task<>(const Services& services, QPointer<QWidget> context, PickedPdfFile file)>;

    [[nodiscard]] QCoro::Task<> withPickedPdf(QWidget* context, Action action) const;

    std::shared_ptr<const Services> services_;
};

} // namespace app
