/*
 * Answers the method calls of the conversion channel by handing each one to a replaceable service.
 * A call passes three gates in order: its service exists, its arguments are texts with a source
 * path, and, for conversions, an output path is given. Blocking work then runs off the GUI thread
 * and returns a continuation that carries the answer back to it. Office work shares a pool of a
 * single thread. The jobs capture copies of the services and the result, not the channel, so they
 * do not depend on its lifetime.
 */
#include "conversion/conversion_channel.h"

#include "conversion/diagnostic_json.h"
#include "conversion/localized_description.h"
#include "conversion/office_to_pdf_converter.h"
#include "conversion/pdf_to_docx_converter.h"
#include "conversion/pdf_word_readability.h"
#include "engine_view.h"
#include "off_thread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace host {
namespace {

Q_LOGGING_CATEGORY(lcWordPreview, "word-preview")

using channels::EncodableValue;
using channels::MethodResultPtr;

const QString pdfToDocxMethod = QStringLiteral("pdfToDocx");
const QString officeToPdfMethod = QStringLiteral("officeToPdf");
const QString previewMethod = QStringLiteral("officeToPdfPreview");
const QString openPdfMethod = QStringLiteral("openPdfInWord");
const QString openDocxMethod = QStringLiteral("openDocxInWord");
const QString assessMethod = QStringLiteral("assessPdfForWord");

const QString invalidArguments = QStringLiteral("invalid_arguments");
const QString sourceMessage = QStringLiteral("Falta la ruta del documento de origen.");
const QString outputMessage = QStringLiteral("Falta la ruta del documento de destino.");

// The arguments when they are a non-empty map of texts to texts; a value of any other kind
// anywhere makes the whole call invalid.
std::optional<QHash<QString, QString>> textArguments(const EncodableValue& arguments)
{
    const auto* map = arguments.asMap();
    if (map == nullptr || map->empty()) {
        return std::nullopt;
    }
    QHash<QString, QString> texts;
    for (const auto& entry : *map) {
        const QString* key = entry.key.asString();
        const QString* value = entry.value.asString();
        if (key == nullptr || value == nullptr) {
            return std::nullopt;
        }
        // A repeated key keeps its last value, because insert replaces an earlier one.
        texts.insert(*key, *value);
    }
    return texts;
}

// Writes nothing when the diagnostic has no JSON form; the caller still gets its error answer,
// which does not depend on the log. The noquote keeps the JSON readable instead of quoting and
// escaping it a second time.
void logPreviewFailure(const channels::EncodableMap& diagnostic)
{
    const auto json = sortedJsonOf(diagnostic);
    if (json) {
        qCCritical(lcWordPreview).noquote() << "Word preview failed: " + QString::fromStdString(json->dump());
    }
}

} // namespace

ConversionChannel::ConversionChannel(ConversionServices services)
    : services_(std::move(services)), officePool_(std::make_unique<QThreadPool>())
{
    // One thread is what puts office jobs in a queue: a second call waits here until the first has
    // finished.
    officePool_->setMaxThreadCount(1);
    // A conversion may wait minutes on LibreOffice; the one thread stays for the next call.
    officePool_->setExpiryTimeout(-1);
}

ConversionChannel::~ConversionChannel()
{
    // Clearing comes first, so that waiting covers just the job already running and not the whole
    // queue behind it.
    officePool_->clear();
    officePool_->waitForDone();
}

channels::MethodCallHandler ConversionChannel::handlerFor(std::shared_ptr<ConversionChannel> channel)
{
    // The lambda's copy of the shared pointer is what owns the channel; once the handler and its
    // copies are gone, the destructor runs.
    return [channel](const channels::MethodCall& call, MethodResultPtr result) { channel->handle(call, result); };
}

void ConversionChannel::handle(const channels::MethodCall& call, const MethodResultPtr& result)
{
    const QString& method = call.method;
    const bool conversion = method == pdfToDocxMethod || method == officeToPdfMethod || method == previewMethod;
    const bool opener = method == openPdfMethod || method == openDocxMethod;
    // An unknown method and a known one with an empty service end the same way. This is settled
    // before the arguments are read, so such a call gets "not implemented" even when its arguments
    // are wrong too.
    const bool served = (method == pdfToDocxMethod && services_.pdfToDocx) ||
                        (method == officeToPdfMethod && services_.officeToPdf) ||
                        (method == previewMethod && services_.officeToPdfPreview) ||
                        (opener && services_.openInWord) || (method == assessMethod && services_.assessPdfForWord);
    if (!served) {
        result->notImplemented();
        return;
    }
    const auto arguments = textArguments(call.arguments);
    // Bad arguments, a missing key and an empty path all end up as an empty string here, so one
    // check covers the three.
    const QString source = arguments ? arguments->value(QStringLiteral("sourcePath")) : QString();
    if (source.isEmpty()) {
        result->error(invalidArguments, sourceMessage);
        return;
    }
    if (opener) {
        const QString extension = method == openPdfMethod ? QStringLiteral("pdf") : QStringLiteral("docx");
        // The description is made where the completion runs; what goes on to the GUI thread is the
        // finished text and a flag, not the exception itself.
        services_.openInWord(source, extension, [result](const std::exception_ptr& error) {
            const QString message = error ? localizedDescription(error) : QString();
            onGuiThread([result, error = bool(error), message] {
                // Both branches are cast to void so that the conditional has one type whatever the
                // two calls return.
                error ? (void)result->error(QStringLiteral("open_in_word_failed"), message) : (void)result->success();
            });
        });
        return;
    }
    // What is neither an opener nor a conversion can only be the assessment, since other names
    // were turned away by the check on `served`.
    if (!conversion) {
        // The service is copied into the job because the destructor waits for the office pool
        // alone; reading services_ through the channel could outlive it.
        runOffThread([assess = services_.assessPdfForWord, source, result]() -> GuiContinuation {
            bool mayLoseText = true;
            try {
                mayLoseText = assess(source);
            } catch (...) {
                // The assessment is cautious: what it cannot judge may lose text.
            }
            return [result, mayLoseText] { result->success(channels::makeMap({{QStringLiteral("mayLoseText"), mayLoseText}})); };
        });
        return;
    }
    // The optional can be dereferenced without a check: a source path that is not empty proves
    // that the arguments were parsed.
    const QString output = arguments->value(QStringLiteral("outputPath"));
    if (output.isEmpty()) {
        result->error(invalidArguments, outputMessage);
        return;
    }
    runConversion(method, source, output, result);
}

void ConversionChannel::runConversion(const QString& method, const QString& source, const QString& output,
                                      const MethodResultPtr& result)
{
    const bool preview = method == previewMethod;
    // The choice relies on the caller passing one of the three conversion names with a service
    // behind it; a name that matches neither test falls to officeToPdf. The result is a copy of
    // the function, which the job below takes along.
    const auto work = method == pdfToDocxMethod ? services_.pdfToDocx
                      : preview                 ? services_.officeToPdfPreview
                                                : services_.officeToPdf;
    // Office conversions run one at a time in a pool of their own.
    QThreadPool* pool = method.startsWith(QLatin1String("officeTo")) ? officePool_.get() : nullptr;
    // A null pool stands for the global one, so PDF to DOCX runs beside office work instead of
    // queueing behind it.
    runOffThread(
        [work, preview, source, output, result]() -> GuiContinuation {
            // Success and failure both leave as a continuation, so every path through the job
            // gives exactly one answer. The catch takes any type, because an exception that got
            // out of here would leave the call without one.
            try {
                work(source, output);
                return [result] { result->success(); };
            } catch (...) {
                // Taken inside the handler, where the exception is still current; afterwards there
                // would be nothing to describe.
                const auto error = std::current_exception();
                const QString message = localizedDescription(error);
                if (!preview) {
                    return [result, message] { result->error(QStringLiteral("conversion_failed"), message); };
                }
                // Just the preview logs its failure and sends structured details; the other
                // conversions answer with a code and a message.
                const auto diagnostic = OfficeToPdfConverter::safeDiagnostic(error);
                logPreviewFailure(diagnostic);
                return [result, message, diagnostic] { result->error(QStringLiteral("word_preview_failed"), message, diagnostic); };
            }
        },
        pool);
}

ConversionServices ConversionChannel::defaultServices()
{
    ConversionServices services;
    // A conversion of many pages stops at the next page once the program is quitting.
    auto quitting = std::make_shared<std::atomic_bool>(false);
    // Without an application object nothing ever sets the flag, and conversions run to their end.
    // The flag is shared because the lambdas hold it long after this function has returned, and
    // atomic because it is set in one thread and read in another.
    if (auto* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [quitting] { *quitting = true; });
    }
    // The flag is read each time the converter asks whether it may go on, so a quit that comes
    // during a conversion still counts.
    services.pdfToDocx = [quitting](const QString& source, const QString& output) {
        PdfToDocxConverter::convert(source, output, {.recognize = {}, .canContinue = [quitting] { return !*quitting; }});
    };
    services.officeToPdf = [](const QString& source, const QString& output) {
        OfficeToPdfConverter().convert(source, output);
    };
    services.officeToPdfPreview = [](const QString& source, const QString& output) {
        OfficeToPdfConverter().renderDocxPreview(source, output);
    };
    services.openInWord = [](const QString& source, const QString& extension, PdfInWordOpener::Completion done) {
        PdfInWordOpener().launch(source, extension, std::move(done));
    };
    services.assessPdfForWord = &PdfWordReadability::mayLoseText;
    return services;
}

HostChannelService ConversionChannel::hostService()
{
    // The inner function builds a new channel object for each view it is called with. Each of them
    // has its own office pool, so the one-at-a-time order holds within a view and not between two
    // views.
    return {channelName, [](EngineView& view) {
                auto& channel = view.createChannel(channelName);
                channel.setMethodCallHandler(handlerFor(std::make_shared<ConversionChannel>(defaultServices())));
            }};
}

} // namespace host
