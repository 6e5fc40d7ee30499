#pragma once

#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/vault/vault_action_gate.h"
#include "palvex_pdf/ui/vault/vault_page_state.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace app {

class AppLifecycle;
class AccountVaultDirectoryEntry;
class AccountVaultRecoveryCoordinator;
class BootClock;
class FilePanels;
class IconButton;
class SecureBytes;
class SecureKeyStore;
class VaultActivityFilter;
class VaultIdleSettings;
class VaultPrivacyCover;
class VaultRouteGrace;
class VelmoraBrandAppBar;
enum class AppLifecycleState;

// What a screen asks of the vault screen it pushes. At most one of the document, the folder,
// the preview and the scan is set. The screen closes with the id of what it moved into the
// vault, or with no result.
struct VaultPageRequest {
    bool changePin = false;
    // A library document to move into the vault.
    std::optional<QString> documentId = {};
    // A library folder to move into the vault.
    std::optional<QString> folderId = {};
    // A view-only preview to move in; the caller keeps owning it.
    std::optional<StagedPdfPreview> preview = {};
    // A scanned PDF to offer for storing, lent for as long as the screen is shown; the screen
    // zero-fills it when it goes, and the caller frees it afterwards.
    SecureBytes* scanBytes = nullptr;
    QString scanName = {};
};

// What the vault screen is built over besides the application's context. Every member left
// empty stands for the process's own.
struct VaultPageServices {
    // The vault store over "<library root>/vault"; the application keyring's by default.
    std::function<std::shared_ptr<VaultRepository>(const QString& vaultDirectory)> makeRepository = {};
    VaultIdleSettings* idleSettings = nullptr;
    VaultRouteGrace* routeGrace = nullptr;
    BootClock* bootClock = nullptr;
    AppLifecycle* lifecycle = nullptr;
    // The secure key store the account binding lives in.
    SecureKeyStore* keys = nullptr;
    // The file panels of the vault's flows; Qt's own in-process dialog by default, since a
    // desktop portal dialog is another process and takes the application out of the foreground.
    FilePanels* panels = nullptr;
    // The user id of the backend client's session; by default read from the account service's
    // client (none without one).
    std::function<std::optional<QString>()> sessionUserId = {};
};

// The one screen through which the user reaches the vault. It holds the device's vault for as
// long as it is shown (new and locked, or taken back unlocked from the route grace), shows the
// lock screen until the vault is unlocked and the vault's contents after, and guards the unlocked
// session: it locks after the idle time without user activity anywhere in the application, after
// the same deadline while the application is away, when the application quits, when the library
// becomes inaccessible and when another account signs in. Whenever the application leaves the
// foreground a cover hides every window at once.
//
// Every deadline is kept on the wall clock and on the boot clock: a suspended machine, whose
// timers stand still, or a clock set back never keeps the vault open past its limit.
//
// Leaving it while unlocked (back, home) hands the vault to the route grace, which keeps it
// unlocked until the deadline for a screen of the same account that opens again.
class VaultPage : public QWidget {
    Q_OBJECT

public:
    VaultPage(const AppContext& context, VaultPageRequest request, QWidget* parent = nullptr);
    VaultPage(const AppContext& context, VaultPageRequest request, VaultPageServices services, QWidget* parent = nullptr);
    ~VaultPage() override;

    [[nodiscard]] const VaultPageRequest& request() const { return request_; }
    [[nodiscard]] VaultRepository& vault() const { return *state_.vault; }
    [[nodiscard]] const detail::VaultPageState& state() const { return state_; }
    // The vault folder the screen was built over.
    [[nodiscard]] const QString& vaultDirectory() const { return vaultDirectory_; }

    // What follows every unlock (PIN, biometrics, a deferred one on return, a route-grace lease):
    // the idle timer starts, the account binding is read and the account work of the unlocked
    // vault begins. Runs on without being waited for.
    void afterUnlock();

    // The lock screen's inputs (vault_page_pin.cpp).
    void digit(QChar character);
    void deleteDigit();
    void onPinTextChanged(const QString& text);
    void selectPinFormat(std::optional<VaultPinFormat> format);
    // Submits the PIN typed so far for the current stage; an incomplete PIN or a running
    // submission makes it do nothing.
    void submitPin();
    // The PIN screen's request to turn the biometric unlock on or off once the PIN opened the
    // vault; the same request again withdraws it.
    void toggleBiometricAfterPin(detail::BiometricAfterPin request);
    // Unlocks with the key the host's biometric key store releases (vault_page_biometric.cpp).
    void unlockWithBiometrics();
    // Whether the application runs with accounts (the root configures them).
    [[nodiscard]] bool accountsConfigured() const;
    // Locks the vault and forgets everything of the unlocked session. `preserveSourceResume`
    // keeps a pending scan and the pairing resume point (a lock caused by the lifecycle).
    void lockVault(bool preserveSourceResume = false);
    // What the browser and the private reader show: a vault folder (none: the root), or an
    // open document with its decrypted bytes, which the screen zero-fills when it closes it.
    void showFolder(std::optional<QString> folderId);
    void showDocument(VaultDocument document, SecureBytes bytes);
    // The back action of the app bar.
    void returnToPreviousPage();
    // The home action: back to the first page, holding the vault for a return.
    void goHome();
    // Asks before creating a new vault on a device whose account has none yet.
    QCoro::Task<> confirmCreateNewVault();
    // Loads the configuration again (the retry of a failed load).
    void reloadConfiguration();
    // Locks the vault and shows the account page over the screen (vault_page_account.cpp).
    void openVelmoraAccount();
    // The one offer of a PIN change of a screen opened for it, once the unlocked vault is settled
    // with its account or folder; asked on every build of the vault's contents.
    void maybeOfferInitialPinChange();
    // The generic failure snack bar of the vault's actions.
    void showError(const std::exception_ptr& error);
    void clearOpenDocument();
    void clearPendingScan();

    // The browser and its actions (vault_page_actions.cpp, vault_page_browser_actions.cpp).
    // Every action that reads or changes the vault runs inside `run`: it is skipped, never
    // queued, when the gates of `options` are closed; a failure shows the retry snack bar unless
    // the vault locked meanwhile, and never reaches the caller.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action, VaultRunOptions options = {});
    [[nodiscard]] detail::VaultGateInputs gateInputs() const;
    [[nodiscard]] bool readGateOpen() const;
    [[nodiscard]] bool writeGateOpen() const;
    QCoro::Task<> showAddActions();
    QCoro::Task<> newFolder();
    QCoro::Task<> renameFolder(VaultFolder folder);
    QCoro::Task<> deleteFolder(VaultFolder folder);
    QCoro::Task<> renameDocument(VaultDocument document);
    QCoro::Task<> deleteDocument(VaultDocument document);
    // True when the document was moved and the vault session is still the one it began in.
    QCoro::Task<bool> moveDocument(VaultDocument document);
    // Opens the document in the private reader.
    QCoro::Task<> openDocument(VaultDocument document);
    // A vault that waits for a restore but has no cloud copy to restore from goes on with what
    // this device holds.
    QCoro::Task<> continueWithLocalCopy();
    // The name typed, trimmed; nothing when cancelled or empty.
    QCoro::Task<std::optional<QString>> askName(QString titleKey, QString existing = {});
    // After every change of the vault: schedules its synchronisation.
    void markLocalChange();
    // The account's synchronisation has nothing left to say.
    [[nodiscard]] bool accountSyncSettled() const;
    // The add sheet's "pdf" and "library" entries and the scan button.
    QCoro::Task<> importFile();
    QCoro::Task<> moveFromLibrary();
    QCoro::Task<> scanFile();
    [[nodiscard]] bool canStartScan() const;

    // The session guard's inputs, public for the hooks that feed them.
    void recordActivity();
    void didChangeAppLifecycleState(AppLifecycleState state);
    // After the system woke from sleep.
    void systemResumed();
    // A tap on the privacy cover.
    void onPrivacyCoverTapped();

    [[nodiscard]] VaultPrivacyCover* privacyCover() const { return cover_.get(); }
    [[nodiscard]] FilePanels& filePanels() const;

protected:
    bool event(QEvent* event) override;
    // PIN entry from the keyboard for the digit formats.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initState();
    void dispose();
    // Whether this device has a vault (the least form; the account linking widens it).
    QCoro::Task<> loadConfiguration();
    [[nodiscard]] bool canSyncVault() const;
    void onAutoSyncState(VaultAutoSyncState state);
    [[nodiscard]] std::optional<QString> sessionUserId() const;
    void subscribeToAccount();
    void onAccountChanged(const std::optional<QString>& accountId);
    void onNavigatorChanged();
    void watchNavigator();

    // The session rule: a continuation of an operation that began in `session` may still
    // publish. `accountGeneration` and `accountId` are what the operation saw when it began.
    struct Ticket {
        int session = 0;
        std::int64_t accountGeneration = 0;
        std::optional<QString> accountId;
    };
    [[nodiscard]] Ticket ticket() const;
    [[nodiscard]] static bool stillCurrent(const QPointer<VaultPage>& page, const Ticket& ticket, bool checkAccount = false);

    // Account linking (vault_page_account.cpp).
    // The account's credential that opened its vault row: the password branch, else the
    // device-pairing branch.
    struct OpeningBranch {
        bool accountRecovery = false;
        SecureBytes branch;
    };
    // An account service is there to link with.
    [[nodiscard]] bool accountVaultAvailable() const;
    [[nodiscard]] bool velmoraAccountMatchesVault() const;
    [[nodiscard]] bool cloudAccountMatchesVault() const;
    static AccountVaultRecoveryCoordinator recoveryFor(VelmoraAccountService& service);
    // None when no credential of this device opens the row; StateError when one is there and
    // opens none of its password envelopes.
    static QCoro::Task<std::optional<OpeningBranch>> openingBranchFor(const AccountVaultRecoveryCoordinator& recovery,
                                                                      VelmoraAccountService& service, AccountVaultDirectoryEntry entry);
    // The configuration load `load` that began with `started` may still publish.
    [[nodiscard]] static bool configurationLoadCurrent(const QPointer<VaultPage>& page, const Ticket& started, int load);
    // Makes this device's vault the account's, locked, when the account bucket holds its copy.
    QCoro::Task<> provisionFromAccount(const AccountVaultRecoveryCoordinator& recovery, VelmoraAccountService& service, QString accountId,
                                       AccountVaultDirectoryEntry entry, const SecureBytes& credential, std::function<bool()> current);
    void scheduleAccountRetry(bool needsConfiguration = false);
    void onAccountRetryFired(bool needsConfiguration);
    [[nodiscard]] QWidget* makeAccountWaitingScreen();
    QCoro::Task<> openVelmoraAccountTask();
    [[nodiscard]] bool initialPinChangeMayShow() const;
    QCoro::Task<> offerInitialPinChange();

    // Route hold and navigation (vault_page_navigation.cpp).
    void holdForRouteReturn();
    void popVaultRoute();
    [[nodiscard]] bool canPopBySystemBack() const;
    [[nodiscard]] bool syncAloneBusy() const;

    // Session guard (vault_page_session.cpp).
    [[nodiscard]] std::chrono::minutes idleLimit() const;
    [[nodiscard]] VaultSessionInstant now() const;
    [[nodiscard]] bool sessionExpired() const;
    void startIdleTimer();
    // A timer to the idle deadline by the nearer of the session's clocks.
    std::unique_ptr<TimerHandle> timerToDeadline(void (VaultPage::*fired)());
    void armIdleTimer();
    void beginAwayGrace();
    void armAwayTimer();
    void clearAwayGrace();
    void onIdleTimerFired();
    void onAwayTimerFired();
    void expireIdleSession();
    void onIdleTimeoutChanged();
    void onLibraryAccessChanged();
    void showPrivacyCover();
    void dismissPrivacyOverlay();
    void releasePairingLeases();

    // PIN entry and the after-unlock sequence (vault_page_pin.cpp).
    QCoro::Task<> submitPinTask();
    // Before a new vault is created on a device with accounts: the account's own vault must have
    // been ruled out. Fails when it was not.
    QCoro::Task<> requireNoAccountVault();
    // The account's vault row, through the backend client of the account service.
    QCoro::Task<std::optional<AccountVaultDirectoryEntry>> loadAccountVaultRow(const QString& userId);
    QCoro::Task<> runAfterUnlock();

    // Biometric unlock (vault_page_biometric.cpp).
    QCoro::Task<> loadBiometricState();
    QCoro::Task<> enableBiometricUnlock();
    QCoro::Task<> disableBiometricUnlock();
    QCoro::Task<> unlockWithBiometricsTask();

    // Body and app bar (vault_page_body.cpp).
    [[nodiscard]] bool showsLockScreen() const;
    void buildChrome();
    void rebuild();
    void refreshAppBar();
    [[nodiscard]] QWidget* makeBody();
    // A current folder that a synchronisation removed gives way to the root.
    void forgetVanishedFolder();

    AppContext context_;
    VaultPageRequest request_;
    VaultPageServices services_;
    QString vaultDirectory_;
    detail::VaultPageState state_;
    std::unique_ptr<VaultActivityFilter> activity_;
    std::unique_ptr<VaultPrivacyCover> cover_;
    std::unique_ptr<FilePanels> ownPanels_;
    QPointer<class Navigator> navigator_;
    QMetaObject::Connection navigatorWatch_;
    QMetaObject::Connection idleListener_;
    QList<QMetaObject::Connection> connections_;
    bool disposed_ = false;

    VelmoraBrandAppBar* appBar_ = nullptr;
    IconButton* homeButton_ = nullptr;
    IconButton* lockButton_ = nullptr;
    QWidget* backButton_ = nullptr;
    QStackedLayout* bodyStack_ = nullptr;
    QPointer<QWidget> body_;
};

} // namespace app
