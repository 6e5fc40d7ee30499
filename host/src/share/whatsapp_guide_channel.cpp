/*
 * Tells the application whether WhatsApp is installed and, on request, starts it and then shows a
 * PDF in the file manager. handle looks WhatsApp up, checks the path and passes both to reveal,
 * which runs gio on a worker and carries on in a continuation. The only state is the settings, and
 * the asynchronous steps capture copies of them and the result, not the channel, so they need no
 * check that it still exists.
 */
#include "share/whatsapp_guide_channel.h"

#include "child_process.h"
#include "conversion/private_files.h"
#include "engine_view.h"
#include "off_thread.h"
#include "share/desktop_entries.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <cstring>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodResultPtr;

// Accepts an absolute path ending in .pdf in any letter case; "docs/a.pdf" and a path with a NUL
// inside are refused.
std::optional<QString> pathOf(const EncodableValue& arguments)
{
    const auto* map = arguments.asMap();
    const EncodableValue* path = map != nullptr ? channels::findKey(*map, u"path") : nullptr;
    const QString* text = path != nullptr ? path->asString() : nullptr;
    if (text == nullptr || !text->startsWith(QLatin1Char('/')) || !text->toLower().endsWith(QLatin1String(".pdf")) ||
        text->contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    return *text;
}

// The system's words for why gio failed; gio's own message goes to its error stream, which the
// launched application inherits, so only the way it ended is known here.
QString describe(const std::optional<ProcessEnd>& end, int startErrno)
{
    // A start error comes first because gio then never ran and end is empty. Otherwise signal 9
    // gives "por la señal 9" and exit status 1 gives "el estado 1"; -1 stands in when no end is
    // known.
    if (startErrno != 0) {
        return QString::fromLocal8Bit(std::strerror(startErrno));
    }
    if (end && end->reason == ProcessEnd::uncaughtSignal) {
        return QStringLiteral("gio terminó por la señal %1").arg(end->status);
    }
    return QStringLiteral("gio terminó con el estado %1").arg(end ? end->status : -1);
}

} // namespace

WhatsAppGuideChannel::Settings WhatsAppGuideChannel::defaultSettings()
{
    Settings settings;
    settings.environment = QProcessEnvironment::systemEnvironment().toStringList();
    settings.reveal = FileManagerReveal::defaultSettings();
    return settings;
}

channels::MethodCallHandler WhatsAppGuideChannel::handlerFor(std::shared_ptr<WhatsAppGuideChannel> channel)
{
    return [channel](const channels::MethodCall& call, MethodResultPtr result) { channel->handle(call, result); };
}

void WhatsAppGuideChannel::handle(const channels::MethodCall& call, const MethodResultPtr& result)
{
    const bool available = call.method == QLatin1String("isAvailable");
    if (!available && call.method != QLatin1String("revealPdf")) {
        result->notImplemented();
        return;
    }
    // Both methods need the look-up. For revealPdf it also fixes the order of the errors: a
    // missing WhatsApp is reported before a bad path, and a bad path before a missing file.
    const auto whatsApp = DesktopEntries(settings_.environment).whatsApp();
    if (available) {
        result->success(whatsApp.has_value());
        return;
    }
    if (!whatsApp) {
        result->error(QStringLiteral("whatsappUnavailable"), QStringLiteral("WhatsApp no está instalado en este equipo."));
        return;
    }
    const auto path = pathOf(call.arguments);
    if (!path) {
        result->error(QStringLiteral("invalid_arguments"), QStringLiteral("PDF inválido."));
        return;
    }
    // Works on the text alone: "/a/../b/x.pdf" becomes "/b/x.pdf" without following links.
    const QString file = QDir::cleanPath(*path);
    if (!isExistingNonFolder(file)) {
        result->error(QStringLiteral("pdfMissing"), QStringLiteral("No se encontró la copia PDF."));
        return;
    }
    reveal(whatsApp->path, file, result);
}

void WhatsAppGuideChannel::reveal(const QString& whatsApp, const QString& file, const MethodResultPtr& result)
{
    // WhatsApp is started first, and the file manager is asked only after that succeeded, so a
    // failed launch opens no window.
    runOffThread([settings = settings_, whatsApp, file, result]() -> GuiContinuation {
        std::optional<ProcessEnd> end;
        int startErrno = 0;
        bool launched = false;
        try {
            end = runLauncher({settings.gio, {QStringLiteral("launch"), whatsApp}, settings.environment}, settings.launchLimit);
            // Still running at the limit counts as launched: gio waits on nothing but the start.
            launched = !end || (end->reason == ProcessEnd::normalExit && end->status == 0);
        } catch (const ProcessStartError& e) {
            startErrno = e.osErrno();
        }
        const QString description = launched ? QString() : describe(end, startErrno);
        return [settings, file, result, launched, description] {
            if (!launched) {
                result->error(QStringLiteral("whatsappOpenFailed"), QStringLiteral("No se pudo abrir WhatsApp: ") + description);
                return;
            }
            // The answer waits for the file manager but does not depend on it: with WhatsApp
            // started, the call succeeds whether or not the file was shown.
            FileManagerReveal::reveal(file, settings.reveal, [result](bool) { result->success(); });
        };
    });
}

HostChannelService WhatsAppGuideChannel::hostService()
{
    return {channelName, [](EngineView& view) {
                view.createChannel(channelName)
                    .setMethodCallHandler(handlerFor(std::make_shared<WhatsAppGuideChannel>(defaultSettings())));
            }};
}

} // namespace host
