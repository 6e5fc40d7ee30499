/*
 * Opens a mail draft with the file attached by passing a mailto URI to xdg-email, then turns the
 * launcher's outcome into a result. An empty optional means success; otherwise the error separates
 * mail being unavailable from a draft that failed. createDraft waits for the launcher, up to
 * settings.limit.
 */
#include "share/mail_draft_composer.h"

#include "child_process.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUrl>

namespace host {
namespace {

// xdg-email's exit status when no mail program can take the address.
constexpr int noMethodAvailable = 3;

ShareError unavailable()
{
    return {QStringLiteral("mailUnavailable"), QStringLiteral("El correo electrónico no está disponible en este equipo.")};
}

ShareError failed(const QString& message) { return {QStringLiteral("mailDraftFailed"), message}; }

// Encoding keeps a file name from adding fields of its own: "a&b.pdf" becomes "a%26b.pdf".
QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

} // namespace

MailDraftComposer::Settings MailDraftComposer::defaultSettings()
{
    Settings settings;
    settings.environment = QProcessEnvironment::systemEnvironment().toStringList();
    return settings;
}

QString MailDraftComposer::mailtoFor(const QString& filePath)
{
    QString subject = QFileInfo(filePath).fileName();
    // File names may contain line breaks, but a subject is a single line.
    subject.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("mailto:?subject=") + encoded(subject) + QStringLiteral("&body=") + encoded(QStringLiteral(" ")) +
           QStringLiteral("&attach=") + encoded(filePath);
}

std::optional<ShareError> MailDraftComposer::createDraft(const QString& filePath, const Settings& settings)
{
    if (!QFileInfo(settings.xdgEmail).isExecutable()) {
        return unavailable();
    }
    std::optional<ProcessEnd> end;
    try {
        end = runLauncher({settings.xdgEmail, {mailtoFor(filePath)}, settings.environment}, settings.limit);
    } catch (const ProcessStartError&) {
        // The program can still fail to start after the check above, with the same answer.
        return unavailable();
    }
    // No end means the time limit passed, so there is no exit status to read.
    if (!end) {
        return failed(QStringLiteral("El programa de correo no respondió a tiempo."));
    }
    if (end->reason == ProcessEnd::normalExit && end->status == 0) {
        return std::nullopt;
    }
    if (end->reason == ProcessEnd::normalExit && end->status == noMethodAvailable) {
        return unavailable();
    }
    return failed(QStringLiteral("El programa de correo no pudo crear el borrador."));
}

} // namespace host
