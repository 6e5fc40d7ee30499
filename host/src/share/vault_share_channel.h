#pragma once

#include "host_channels.h"
#include "share/desktop_entries.h"
#include "share/file_manager_reveal.h"
#include "share/mail_draft_composer.h"

#include <channels/method_channel.h>
#include <palvex_pdf/core/private_temp.h>

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace host {

// What the user chose in the share menu.
struct ShareChoice {
    enum class Kind { email, openWith, showInFolder };
    Kind kind = Kind::email;
    // For openWith: the desktop entry of the chosen application.
    QString desktopEntryPath;
};

// The menu's texts. The application sends them in the user's language with each call; these are
// used only for a call that brings none.
struct ShareMenuTexts {
    QString email = QStringLiteral("Correo electrónico");
    QString openWith = QStringLiteral("Abrir con");
    QString showInFolder = QStringLiteral("Mostrar en la carpeta");
};

// Shows the share menu anchored at a rectangle of the view, offering e-mail, the applications
// that open PDFs and the file manager; `chosen` runs once, with nothing when the menu closed
// without a choice.
using SharePicker = std::function<void(QWidget* view, const QRect& anchor, const std::vector<DesktopEntry>& applications,
                                       const ShareMenuTexts& texts, std::function<void(std::optional<ShareChoice>)> chosen)>;

// The channel "pdf_velmora/vault_share": hands PDF bytes from the application to the share menu
// ("sharePdf", with the menu's texts under "labels") or to a new e-mail draft ("emailPdf"). A
// file manager that cannot be reached is answered "fileManagerUnavailable". The host writes a
// private copy (folder 0700, file 0600 from creation, never flushed to a disk) in the per-user
// runtime folder, offers it, and deletes it before it answers. A copy given to another
// application or shown in the file manager by path has to outlive the answer: it is handed over
// and deleted when the host quits. Copies left by a run that ended without deleting them are
// swept when the channel takes its first call (the application makes none before it holds its
// library); a folder another running program holds is never swept.
class VaultShareChannel {
public:
    static inline const QString channelName = QStringLiteral("pdf_velmora/vault_share");
    static inline const QString sharePrefix = QStringLiteral("pdf-velmora-vault-share-");
    static inline const QString mailPrefix = QStringLiteral("pdf-velmora-mail-share-");

    struct Settings {
        // The folder the private copies go into; by default the per-user private runtime root.
        std::function<QString()> temporaryRoot;
        MailDraftComposer::Settings mail;
        FileManagerReveal::Settings reveal;
        QString gio = QStringLiteral("/usr/bin/gio");
        // Environment of `gio launch` and of the desktop entry look-up.
        QStringList environment;
        SharePicker picker;
    };

    VaultShareChannel(QWidget* view, Settings settings);
    ~VaultShareChannel();
    VaultShareChannel(const VaultShareChannel&) = delete;
    VaultShareChannel& operator=(const VaultShareChannel&) = delete;

    [[nodiscard]] static Settings defaultSettings();
    // The menu the user sees.
    [[nodiscard]] static SharePicker menuPicker();

    // Deletes every entry of `root` whose name starts with one of the two prefixes, except the
    // folders a running program still holds; errors are ignored (what cannot be deleted stays).
    static void removeCopiesLeftByAnEarlierTermination(const QString& root);

    static channels::MethodCallHandler handlerFor(std::shared_ptr<VaultShareChannel> channel);
    static HostChannelService hostService();

    // Operations waiting for the menu or the mail program, and copies handed over.
    [[nodiscard]] int runningOperations() const { return static_cast<int>(operations_.size()); }
    [[nodiscard]] QStringList handedOverFolders() const;
    // Deletes the handed-over copies (the host does this when it quits).
    void removeHandedOverCopies();

private:
    struct Operation;

    void handle(const channels::MethodCall& call, const channels::MethodResultPtr& result);
    void present(const std::shared_ptr<Operation>& operation, const QRect& anchor, const ShareMenuTexts& texts);
    void presentEmail(const std::shared_ptr<Operation>& operation);
    void launchWith(const std::shared_ptr<Operation>& operation, const QString& desktopEntry);
    void finish(const std::shared_ptr<Operation>& operation, bool shared, const std::optional<ShareError>& error);
    void handOver(const std::shared_ptr<Operation>& operation);
    void sweepOnce();

    QPointer<QWidget> view_;
    Settings settings_;
    QHash<QString, std::shared_ptr<Operation>> operations_;
    std::vector<std::unique_ptr<app::PrivateTempDir>> handedOver_;
    bool swept_ = false;
    // Answers arriving after the channel is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace host
