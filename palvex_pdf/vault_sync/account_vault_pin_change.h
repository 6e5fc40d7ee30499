#pragma once

// Changing the PIN of a vault whose PIN record the account escrows: the device record and the
// account's envelopes change together, with the server as the arbiter. The new device record is
// prepared, the new envelopes are written with the versioned procedure and read back, and only
// when every stored envelope proves to carry the new record is the new PIN committed here.

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <QCoroTask>

#include <functional>
#include <vector>

namespace app {

class VaultRepository;
class VelmoraAccountService;

// Why an account PIN change did not happen; the PIN change dialog shows one text for each.
enum class AccountVaultPinChangeFailure {
    backendUnavailable,    // the server offers no PIN changes
    signedOut,             // no confirmed account, or the account, vault or caller changed meanwhile
    credentialUnavailable, // the account's vault branch is missing or does not open the row
    differentVault,        // the account has no row, or its row names another vault
    changedElsewhere,      // another device changed the PIN; this device took the account's record
    unconfirmed,           // the new envelopes could not be read back and proven
};

class AccountVaultPinChangeException : public AppException {
public:
    explicit AccountVaultPinChangeException(AccountVaultPinChangeFailure failure);
    [[nodiscard]] AccountVaultPinChangeFailure failure() const { return failure_; }

private:
    AccountVaultPinChangeFailure failure_;
};

// Made per offer of the PIN change dialog; keeps nothing between calls.
class AccountVaultPinChangeCoordinator {
public:
    AccountVaultPinChangeCoordinator(VelmoraAccountService& service, SupabaseAccountVaultDirectory directory,
                                     AccountVaultEnvelopeCodec codec = AccountVaultEnvelopeCodec());

    // Changes the unlocked vault's PIN on this device and in the account's envelopes.
    // AccountVaultPinChangeException for the failures above; a wrong current PIN or a lock-out
    // passes as the vault store raises it, as does any other failure. A change prepared by an
    // earlier, interrupted call is settled first: committed when the server already holds it,
    // dropped when the server still holds the old record. Both branches are wiped on every path.
    QCoro::Task<> change(SecureBytes currentPin, std::function<bool()> isStillActive, SecureBytes newPin, VaultRepository& vault);

    // Whether the stored envelopes are the ones sent: as many, and at each place as many entries
    // with an equal value under every key sent (the database may reorder keys).
    [[nodiscard]] static bool sameEnvelopeSet(const std::vector<OrderedJson>& stored, const std::vector<OrderedJson>& sent);

    // Test hook: sees each branch buffer right after it was zeroed.
    void setWipeObserver(account_vault_identity::WipeObserver observer) { wiped_ = std::move(observer); }

private:
    VelmoraAccountService& service_;
    SupabaseAccountVaultDirectory directory_;
    AccountVaultEnvelopeCodec codec_;
    account_vault_identity::WipeObserver wiped_;
};

} // namespace app
