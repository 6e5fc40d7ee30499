#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/diagnostics/vault_biometric_trace.h"
#include "palvex_pdf/platform/vault_biometric_key_store.h"
#include "palvex_pdf/vault/vault_pdf_actions.h"
#include "palvex_pdf/vault/vault_pin_format.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault/vault_session_instant.h"
#include "palvex_pdf/vault_sync/nextcloud_account.h"
#include "palvex_pdf/vault_sync/vault_auto_sync_coordinator.h"
#include "palvex_pdf/vault_sync/vault_pairing_resume.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"

#include <QString>

#include <memory>
#include <optional>

namespace app {

class VaultIdleSettings;
class VelmoraAccountService;

namespace detail {

// Stage of the lock screen.
enum class PinStage { create, confirm, unlock };
// A biometric-unlock change asked for on the PIN screen.
enum class BiometricAfterPin { none, enable, disable };
// Start state of a device without a vault when an account vault applies.
enum class AccountVaultStart { signIn, upgradePassword, waitingSource, pairByEmail };

// Everything the vault screen keeps for as long as it is shown, shared by the screen's parts (the
// lock screen, the session guard, the browser, the private reader, the account linking and the
// synchronisation runs). Byte buffers are zero-filled before they are dropped.
struct VaultPageState {
    std::shared_ptr<VaultRepository> vault;
    VaultIdleSettings* idleSettings = nullptr;
    std::unique_ptr<VaultAutoSyncCoordinator> autoSync;
    std::unique_ptr<VaultPdfActions> pdfActions;
    std::unique_ptr<KeychainVelmoraVaultBindingStore> velmoraBindingStore;
    std::unique_ptr<VaultBiometricKeyStore> biometricStore;
    // Holds the trace folder; this build writes no trace.
    std::unique_ptr<VaultBiometricTrace> biometricTrace;
    std::unique_ptr<TimerHandle> idleTimer;
    std::unique_ptr<TimerHandle> awayTimer;
    std::unique_ptr<TimerHandle> accountRetryTimer;
    // When the unlocked session expires, and the last user activity, on both clocks.
    std::optional<VaultSessionInstant> idleDeadline;
    std::optional<VaultSessionInstant> lastActivity;
    // When the application left the foreground; none while no away grace runs.
    std::optional<VaultSessionInstant> awaySince;
    // None: not yet known.
    std::optional<bool> vaultConfigured;
    bool busy = false;
    bool syncing = false;
    bool readingDuringSync = false;
    bool writingDuringSync = false;
    bool movingFolder = false;
    int localChangeCount = 0;
    bool localChangesPending = false;
    bool scanning = false;
    std::optional<SecureBytes> pendingScanBytes;
    std::optional<QString> pendingScanFolderId;
    std::optional<QString> pendingScanName;
    std::unique_ptr<TimerHandle> pendingScanRetry;
    bool foreground = true;
    bool biometricPromptActive = false;
    bool afterUnlockDeferred = false;
    int session = 0;
    bool configurationFailed = false;
    int configurationLoad = 0;
    std::optional<AccountVaultStart> accountStart;
    bool newAccountVaultConfirmed = false;
    bool biometricAvailable = false;
    bool biometricEnabled = false;
    std::optional<VaultBiometricType> biometricType;
    // Moved on by every biometric state load that starts and every enable or disable that took
    // effect: a load publishes only while it is still the latest of these.
    int biometricGeneration = 0;
    BiometricAfterPin biometricAfterPin = BiometricAfterPin::none;
    PinStage pinStage = PinStage::unlock;
    VaultPinFormat pinFormat = VaultPinFormat::digits6;
    // The PIN typed so far and, while confirming a new one, the first entry: never in a QString,
    // whose shared and reallocated buffers would outlive the entry unwiped.
    SecureBytes pin;
    SecureBytes firstPin;
    std::optional<QString> pinMessage;
    std::optional<QString> currentFolderId;
    std::optional<VaultDocument> openDocument;
    std::optional<SecureBytes> openBytes;
    std::optional<int> zoomPercent;
    bool zoomRefreshScheduled = false;
    bool cloudAccountLoaded = false;
    bool cloudAccountLoadFailed = false;
    // The folder account the vault synchronises with when the application runs without accounts.
    std::optional<NextcloudAccount> nextcloudAccount;
    std::optional<VelmoraVaultBinding> accountBinding;
    bool accountVaultLinked = false;
    bool accountRecoveryReady = false;
    bool awaitingOriginalDevice = false;
    VaultPairingResume pairingResume;
    VaultPairingSecretLease firstPairingLease;
    VaultPairingSecretLease secondPairingLease;
    std::optional<int> accountMergeSession;
    bool accountMergePending = false;
    bool reconcilingAccount = false;
    // A text key.
    std::optional<QString> syncStatus;
    bool initialRecoveryPending = false;
    bool initialMoveOffered = false;
    bool initialMoveScheduled = false;
    // The vault came back unlocked from the route grace.
    bool resumedFromGrace = false;
    // The vault route was left while unlocked.
    bool routePopped = false;
    // The unlocked vault was handed to the route grace.
    bool heldForRoute = false;
    // An idle expiry is returning to the first page.
    bool expiring = false;
    bool initialPinChangeSettled = false;
    bool initialPinChangeScheduled = false;
    bool changingPin = false;
    // The backend session's user when the screen was built.
    std::optional<QString> accountIdAtEntry;
    VelmoraAccountService* accountService = nullptr;
    QMetaObject::Connection accountSubscription;
};

} // namespace detail
} // namespace app
