#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>

#include <memory>
#include <optional>

namespace host {

// Outcomes of the protected key store and of the prompt that guards it. The negative values are
// the ones the channel's callers already know from the platform the store was first written for.
enum class KeyStoreStatus : int {
    success = 0,
    duplicateItem = -25299,
    itemNotFound = -25300,
    authenticationFailed = -25293,
    userCancelled = -128,
    interactionNotAllowed = -25308,
    // The protection that ties an item to the enrolled biometrics cannot be set up.
    protectionUnavailable = -1,
    // Any other failure.
    failed = -2,
};

// One prompt: the text the system shows, no fallback button, no reuse of an earlier match.
// `cancel` ends a prompt that is showing; it may be called from any thread.
class BiometricPrompt {
public:
    virtual ~BiometricPrompt() = default;
    [[nodiscard]] virtual bool canUse() = 0;
    virtual void cancel() = 0;
};

// The facility that matches the user's biometrics.
class BiometricAuthenticator {
public:
    virtual ~BiometricAuthenticator() = default;
    [[nodiscard]] virtual bool canUse() = 0;
    // "touchId" when usable, otherwise nothing.
    [[nodiscard]] virtual std::optional<QString> type() = 0;
    [[nodiscard]] virtual std::shared_ptr<BiometricPrompt> newPrompt(const QString& reason) = 0;
};

// Per-vault items that the store releases only after a biometric match. The calls block; they
// run on worker threads.
class ProtectedKeyStore {
public:
    virtual ~ProtectedKeyStore() = default;
    virtual KeyStoreStatus add(const QString& vaultId, const app::SecureBytes& key) = 0;
    // Whether an item exists, never prompting: `interactionNotAllowed` means it exists.
    virtual KeyStoreStatus exists(const QString& vaultId) = 0;
    // Blocks while the prompt shows; on success `key` holds the item's bytes.
    virtual KeyStoreStatus read(const QString& vaultId, BiometricPrompt& prompt, app::SecureBytes& key) = 0;
    virtual KeyStoreStatus remove(const QString& vaultId) = 0;
};

// What this build has: no facility here releases a key only after a biometric match (a
// fingerprint reader can report a match, not guard a stored secret), so nothing is offered and
// nothing is ever stored.
class UnavailableBiometricAuthenticator : public BiometricAuthenticator {
public:
    bool canUse() override { return false; }
    std::optional<QString> type() override { return std::nullopt; }
    std::shared_ptr<BiometricPrompt> newPrompt(const QString& reason) override;
};

class EmptyProtectedKeyStore : public ProtectedKeyStore {
public:
    KeyStoreStatus add(const QString&, const app::SecureBytes&) override { return KeyStoreStatus::protectionUnavailable; }
    KeyStoreStatus exists(const QString&) override { return KeyStoreStatus::itemNotFound; }
    KeyStoreStatus read(const QString&, BiometricPrompt&, app::SecureBytes&) override { return KeyStoreStatus::itemNotFound; }
    KeyStoreStatus remove(const QString&) override { return KeyStoreStatus::itemNotFound; }
};

} // namespace host
