/*
 * Asks the desktop's file manager over D-Bus to select a file and falls back to opening its
 * folder. The bus call is asynchronous and the fallback runs on a worker, so neither holds up the
 * caller; each path ends in one call of done.
 */
#include "share/file_manager_reveal.h"

#include "child_process.h"
#include "off_thread.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUrl>

namespace host {
namespace {

void openFolder(const QString& path, const FileManagerReveal::Settings& settings, std::function<void(bool)> done)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The worker only computes the result; done is called in the returned continuation, which goes
    // back to the GUI thread.
    runOffThread([settings, folder, done = std::move(done)]() -> GuiContinuation {
        bool opened = false;
        try {
            const auto end = runLauncher({settings.gio, {QStringLiteral("open"), folder}, settings.environment}, settings.gioLimit);
            // Only a normal exit with status 0 counts. A failed start or an exceeded limit leaves
            // opened false.
            opened = end && end->reason == ProcessEnd::normalExit && end->status == 0;
        } catch (const ProcessStartError&) {
        }
        return [done, opened] { done(opened); };
    });
}

} // namespace

FileManagerReveal::Settings FileManagerReveal::defaultSettings()
{
    Settings settings;
    settings.environment = QProcessEnvironment::systemEnvironment().toStringList();
    return settings;
}

void FileManagerReveal::reveal(const QString& path, const Settings& settings, std::function<void(bool)> done)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no reply to wait for, so the fallback starts at once.
    if (!bus.isConnected()) {
        openFolder(path, settings, std::move(done));
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(settings.busLimit.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, path, settings, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         // An error covers a missing file manager as well as no reply within
                         // busLimit.
                         if (watcher->isError()) {
                             openFolder(path, settings, std::move(done));
                             return;
                         }
                         done(true);
                     });
}

} // namespace host
