/*
 * Turns opened URLs into a queue of PDF paths that the application library fetches over a method
 * channel. openUrls filters and queues the paths, then announces them; the library answers by
 * calling "takePendingPaths", which empties the queue. Files can arrive before the main window has
 * its view, so setting up the channel is tried at every launch notification and every accepted
 * file, and paths queued earlier are announced once it succeeds.
 */
#include "app_delegate.h"

#include "engine_view.h"

#include <channels/method_channel.h>

#include <QDir>
#include <QFileInfo>

namespace host {
namespace {

// The standardised path of a file URL naming a PDF (extension "pdf" in any case), or nothing.
std::optional<QString> pdfPathOf(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile()) {
        return std::nullopt;
    }
    const QString local = url.toLocalFile();
    if (!QDir::isAbsolutePath(local)) {
        return std::nullopt;
    }
    // Dot and dot-dot components go; letter case and links stay as given.
    const QString path = QDir::cleanPath(local);
    // Only the part after the last dot counts: "a.b.PDF" passes, "a.pdf.bak" does not.
    if (QFileInfo(path).suffix().toLower() != QStringLiteral("pdf")) {
        return std::nullopt;
    }
    return path;
}

} // namespace

AppDelegate::AppDelegate(QObject* parent) : ApplicationDelegateBase(parent) {}

void AppDelegate::applicationWillFinishLaunching()
{
    ApplicationDelegateBase::applicationWillFinishLaunching();
    configureDocumentChannel();
}

void AppDelegate::applicationDidFinishLaunching() { configureDocumentChannel(); }

void AppDelegate::openUrls(const QList<QUrl>& urls)
{
    bool kept = false;
    for (const QUrl& url : urls) {
        if (const std::optional<QString> path = pdfPathOf(url)) {
            appendPending(*path);
            kept = true;
        }
    }
    if (kept) {
        // Must come before the announcement, which does nothing without a channel. If the channel
        // is created here, it announces the queue itself and the next line does so again; a fetch
        // that finds the queue already taken gets an empty list.
        configureDocumentChannel();
        // Announced even when every path was already pending: the application fetches again.
        announce();
        if (QMainWindow* window = mainWindow()) {
            // Clears only the minimized bit, so a maximized or full-screen window comes back as it
            // was.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
        }
    }
    ApplicationDelegateBase::openUrls(urls);
}

void AppDelegate::configureDocumentChannel()
{
    // Makes repeated calls harmless: the channel and the key store are created once. The early
    // returns below leave everything unset, so a later call can try again.
    if (documentChannel_) {
        return;
    }
    QMainWindow* window = mainWindow();
    if (window == nullptr) {
        return;
    }
    auto* view = qobject_cast<EngineView*>(window->centralWidget());
    if (view == nullptr) {
        return;
    }
    documentChannel_ = &view->createChannel(QString::fromUtf16(documentChannelName));
    channelView_ = view;
    documentChannel_->setMethodCallHandler(
        [self = QPointer<AppDelegate>(this)](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            if (call.method != QStringLiteral("takePendingPaths")) {
                result->notImplemented();
                return;
            }
            channels::EncodableList paths;
            // The delegate may be gone while the view and its channel live on; the caller then
            // still gets a reply, with no paths.
            if (self) {
                for (const QString& path : self->takePendingPaths()) {
                    paths.emplace_back(path);
                }
            }
            result->success(paths);
        });
    biometricKeyStore_ = std::make_unique<HostVaultBiometricKeyStore>(view->createChannel(QString::fromUtf16(HostVaultBiometricKeyStore::channelName)));
    if (!pendingPdfPaths_.isEmpty()) {
        announce();
    }
}

void AppDelegate::appendPending(const QString& path)
{
    const QString canonical = path.normalized(QString::NormalizationForm_C);
    for (const QString& pending : pendingPdfPaths_) {
        if (pending.normalized(QString::NormalizationForm_C) == canonical) {
            return;
        }
    }
    // The path is stored as it came and not in composed form, because Linux compares file names
    // byte by byte and the composed text might not name the file.
    pendingPdfPaths_.append(path);
}

void AppDelegate::announce() const
{
    if (documentChannel_ && channelView_) {
        // The reply is not read: an application that does not answer changes nothing here.
        documentChannel_->invokeMethod(QStringLiteral("filesAvailable"), {}, [](const channels::MethodReply&) {});
    }
}

// Hands over the list and leaves an empty one in a single step, so each queued path is delivered
// once.
QStringList AppDelegate::takePendingPaths() { return std::exchange(pendingPdfPaths_, {}); }

} // namespace host
