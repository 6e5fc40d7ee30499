#pragma once

#include "application_delegate_base.h"
#include "vault_key_store_channel.h"

#include <QPointer>
#include <QStringList>

#include <memory>

namespace channels {
class MethodChannel;
}

namespace host {

class EngineView;

// Collects the PDF files the desktop asks the program to open (launch arguments and paths a
// second launch hands over), keeps their paths until the application library takes them with
// "takePendingPaths", and announces them with "filesAvailable" on the document-open channel,
// which it creates once the main window with the application's view exists.
class AppDelegate : public ApplicationDelegateBase {
    Q_OBJECT
public:
    // The channel name is the one the host and the library were first published with; it stays.
    static constexpr char16_t documentChannelName[] = u"palvex_pdf/macos_document_open";

    explicit AppDelegate(QObject* parent = nullptr);

    void applicationWillFinishLaunching() override;
    // Only configures the channel: the base handling of this notification is not run.
    void applicationDidFinishLaunching() override;
    // Queues the PDFs among the URLs, announces them and raises the main window; the base
    // handling always receives every URL as given.
    void openUrls(const QList<QUrl>& urls) override;
    // Closing the last window quits the program.
    [[nodiscard]] static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    void configureDocumentChannel();

    [[nodiscard]] const QStringList& pendingPdfPaths() const { return pendingPdfPaths_; }
    [[nodiscard]] bool hasDocumentChannel() const { return documentChannel_ != nullptr; }
    [[nodiscard]] HostVaultBiometricKeyStore* biometricKeyStore() const { return biometricKeyStore_.get(); }

private:
    // Texts equal after canonical Unicode composition count as one; the first text is kept.
    void appendPending(const QString& path);
    void announce() const;
    QStringList takePendingPaths();

    // Owned by the engine's view, which keeps its channels as long as it lives; the handler holds
    // the delegate weakly, so a call after the delegate has gone gets an empty list.
    channels::MethodChannel* documentChannel_ = nullptr;
    QPointer<EngineView> channelView_;
    QStringList pendingPdfPaths_;
    // Made together with the document-open channel, on the same messenger, and kept as long as
    // the delegate.
    std::unique_ptr<HostVaultBiometricKeyStore> biometricKeyStore_;
};

} // namespace host
