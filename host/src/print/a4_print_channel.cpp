/*
 * Takes one print call at a time from argument checks to a single reply. A call that passes the
 * checks creates the job and parks its reply in result_; present then prepares the printer and
 * opens the panel, whose callback prints or cancels. Once the job exists, printing, cancelling and
 * setup errors all end in finish, and a non-null job_ is what marks the channel as busy.
 */
#include "print/a4_print_channel.h"

#include "engine_view.h"

#include <QPrintDialog>
#include <QPrinter>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodResultPtr;

const QString simplexCode = QStringLiteral("print_simplex_unavailable");
const QString simplexMessage = QStringLiteral("No se pudo preparar la impresión a una sola cara.");

// The bytes pointer refers into the call's arguments, so a Request must not be kept after that
// call has been handled.
struct Request {
    const channels::Uint8List* bytes = nullptr;
    QString name;
};

std::optional<Request> requestOf(const EncodableValue& arguments)
{
    const auto* map = arguments.asMap();
    const EncodableValue* bytes = map != nullptr ? channels::findKey(*map, u"bytes") : nullptr;
    const EncodableValue* name = map != nullptr ? channels::findKey(*map, u"name") : nullptr;
    // An empty name is refused just like a missing one or one of the wrong type.
    if (bytes == nullptr || bytes->asBytes() == nullptr || name == nullptr || name->asString() == nullptr ||
        name->asString()->isEmpty()) {
        return std::nullopt;
    }
    return Request{bytes->asBytes(), *name->asString()};
}

} // namespace

A4PrintChannel::A4PrintChannel(QWidget* view, PrintPanel panel) : view_(view), panel_(std::move(panel)) {}

// The flag is shared with the panel's callback, which may run after this object is gone and must
// then do nothing.
A4PrintChannel::~A4PrintChannel()
{
    *alive_ = false;
    if (job_) {
        job_->release();
    }
}

channels::MethodCallHandler A4PrintChannel::handlerFor(std::shared_ptr<A4PrintChannel> channel)
{
    // The captured shared pointer keeps the channel object alive for as long as the handler is
    // installed.
    return [channel](const channels::MethodCall& call, MethodResultPtr result) { channel->handle(call, result); };
}

void A4PrintChannel::handle(const channels::MethodCall& call, const MethodResultPtr& result)
{
    if (call.method != QLatin1String("printPdf")) {
        result->notImplemented();
        return;
    }
    const auto request = requestOf(call.arguments);
    if (!request) {
        result->error(QStringLiteral("invalid_arguments"), QStringLiteral("PDF inválido."));
        return;
    }
    // Checked before job_ is assigned, so a second call cannot replace the running job or its
    // pending reply.
    if (job_) {
        result->error(QStringLiteral("print_in_progress"), QStringLiteral("Ya hay una impresión en curso."));
        return;
    }
    QWidget* window = view_ ? view_->window() : nullptr;
    if (window == nullptr || !window->isVisible()) {
        result->error(QStringLiteral("print_unavailable"), QStringLiteral("No se pudo abrir la ventana de impresión."));
        return;
    }
    try {
        job_ = std::make_unique<A4PrintJob>(*request->bytes, request->name);
    } catch (const A4PrintJob::NotPrintable&) {
        result->error(QStringLiteral("print_invalid_pdf"), QStringLiteral("No se pudo preparar la copia A4 para imprimir."));
        return;
    }
    // Stored only after the job was built; the earlier failures reply directly and leave the
    // channel idle.
    result_ = result;
    present(window);
}

void A4PrintChannel::present(QWidget* window)
{
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!job_->configure(*printer_)) {
        finish(false, std::make_pair(simplexCode, simplexMessage));
        return;
    }
    // Preselects the whole document: a job of 3 pages starts with the range 1 to 3.
    printer_->setFromTo(1, job_->pageCount());
    panel_(*printer_, window, [this, alive = alive_](bool accepted) {
        // The copied flag is tested first because reading job_ would touch a destroyed object; a
        // null job_ means the reply was already sent.
        if (!*alive || !job_) {
            return;
        }
        if (!accepted) {
            // Cancelling is not an error: the caller gets a successful reply holding false.
            finish(false, std::nullopt);
            return;
        }
        // The dialog's own page settings may have changed the sheet: the job's settings hold.
        if (!job_->configure(*printer_)) {
            finish(false, std::make_pair(simplexCode, simplexMessage));
            return;
        }
        // Printing completes before finish is entered, so the job is released only after its last
        // use.
        finish(job_->print(*printer_), std::nullopt);
    });
}

void A4PrintChannel::finish(bool printed, const std::optional<std::pair<QString, QString>>& error)
{
    if (!job_) {
        return;
    }
    job_->release();
    job_.reset();
    printer_.reset();
    // Moved out, with the job already cleared, so that the channel is free again by the time the
    // reply goes out.
    const MethodResultPtr result = std::move(result_);
    if (error) {
        result->error(error->first, error->second);
    } else {
        result->success(printed);
    }
}

A4PrintChannel::PrintPanel A4PrintChannel::dialogPanel()
{
    return [](QPrinter& printer, QWidget* window, std::function<void(bool)> done) {
        auto* dialog = new QPrintDialog(&printer, window);
        dialog->setObjectName(QStringLiteral("printDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies);
        dialog->setWindowModality(Qt::WindowModal);
        QObject::connect(dialog, &QDialog::finished, dialog, [done](int code) { done(code == QDialog::Accepted); });
        dialog->open();
    };
}

HostChannelService A4PrintChannel::hostService()
{
    return {channelName, [](EngineView& view) {
                view.createChannel(channelName)
                    .setMethodCallHandler(handlerFor(std::make_shared<A4PrintChannel>(&view, dialogPanel())));
            }};
}

} // namespace host
