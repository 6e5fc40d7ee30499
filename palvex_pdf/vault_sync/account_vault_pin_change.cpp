/*
 * Changes a vault's PIN on the device and in the account's row as one operation that can be
 * resumed. The coroutine opens the row with the password branch, settles a change left pending,
 * and requires device and account to hold the same record. It then prepares the new record
 * locally, seals it, sends the envelopes, and reads the row back; the local commit comes only
 * after that proof. Account, vault and caller are checked again after the waits, and the secrets
 * gathered on the way sit in one struct whose destructor wipes them.
 */
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"

#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/account_vault_recovery.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace app {
namespace {

using Failure = AccountVaultPinChangeFailure;

[[noreturn]] void fail(Failure failure) { throw AccountVaultPinChangeException(failure); }

QString failureName(Failure failure)
{
    // There is no default case, so compilers that warn about unhandled enumerators can point out a
    // new failure that lacks a name.
    switch (failure) {
    case Failure::backendUnavailable:
        return QStringLiteral("backendUnavailable");
    case Failure::signedOut:
        return QStringLiteral("signedOut");
    case Failure::credentialUnavailable:
        return QStringLiteral("credentialUnavailable");
    case Failure::differentVault:
        return QStringLiteral("differentVault");
    case Failure::changedElsewhere:
        return QStringLiteral("changedElsewhere");
    case Failure::unconfirmed:
        return QStringLiteral("unconfirmed");
    }
    return {};
}

// A sign-out or a switch to another account marks the change as cancelled; the connection ends
// with the change, whichever way it ends.
class AccountSwitchWatch {
public:
    // The slot shares ownership of the flag and keeps its own copy of the owner id, so it needs
    // nothing from the watch object.
    AccountSwitchWatch(VelmoraAccountService& service, QString ownerId)
        : cancelled_(std::make_shared<bool>(false)),
          connection_(QObject::connect(&service, &VelmoraAccountService::accountChanges, &service,
                                       [cancelled = cancelled_, ownerId = std::move(ownerId)](const std::optional<VelmoraAccount>& account) {
                                           // An announcement that still names the same owner does
                                           // not cancel the change.
                                           if (!account || account->id != ownerId) {
                                               *cancelled = true;
                                           }
                                       }))
    {
    }
    ~AccountSwitchWatch() { QObject::disconnect(connection_); }
    AccountSwitchWatch(const AccountSwitchWatch&) = delete;
    AccountSwitchWatch& operator=(const AccountSwitchWatch&) = delete;

    [[nodiscard]] bool cancelled() const { return *cancelled_; }

private:
    std::shared_ptr<bool> cancelled_;
    QMetaObject::Connection connection_;
};

// The branches and opened payloads of one change, wiped when its frame ends, whichever way.
struct ChangeSecrets {
    explicit ChangeSecrets(account_vault_identity::WipeObserver observer) : wiped(std::move(observer)) {}
    ~ChangeSecrets()
    {
        // Branches dropped earlier are empty optionals by now and are skipped.
        for (std::optional<SecureBytes>* branch : {&password, &pairing}) {
            if (*branch) {
                account_vault_identity::wipeObserved(**branch, wiped);
            }
        }
        for (std::optional<AccountVaultEnvelopePayload>* payload : {&passwordPayload, &pairingPayload}) {
            if (*payload) {
                wipeAccountVaultPayload(**payload);
            }
        }
    }
    ChangeSecrets(const ChangeSecrets&) = delete;
    ChangeSecrets& operator=(const ChangeSecrets&) = delete;

    // Branch and payload go together: a branch that is still set later on means that a pairing
    // envelope is to be sealed and sent.
    void dropPairing()
    {
        if (pairing) {
            account_vault_identity::wipeObserved(*pairing, wiped);
            pairing.reset();
        }
        if (pairingPayload) {
            wipeAccountVaultPayload(*pairingPayload);
            pairingPayload.reset();
        }
    }

    account_vault_identity::WipeObserver wiped;
    std::optional<SecureBytes> password;
    std::optional<SecureBytes> pairing;
    std::optional<AccountVaultEnvelopePayload> passwordPayload;
    std::optional<AccountVaultEnvelopePayload> pairingPayload;
};

// A step that failed because the change stopped being wanted (the vault store refuses a locked
// session, the directory an account that went) ends as a sign-out; other failures pass unchanged.
template <typename T> QCoro::Task<T> whileActive(QCoro::Task<T> step, const VaultRepository::StillActive& active)
{
    // The failure is kept until `active` has been asked. If the change is still wanted, the same
    // exception is rethrown, so a wrong PIN reaches the dialog with its own type.
    std::exception_ptr failure;
    try {
        co_return co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!active()) {
        fail(Failure::signedOut);
    }
    std::rethrow_exception(failure);
}

} // namespace

AccountVaultPinChangeException::AccountVaultPinChangeException(AccountVaultPinChangeFailure failure)
    : AppException(QStringLiteral("Account Vault PIN change failed: ") + failureName(failure)), failure_(failure)
{
}

AccountVaultPinChangeCoordinator::AccountVaultPinChangeCoordinator(VelmoraAccountService& service, SupabaseAccountVaultDirectory directory,
                                                                   AccountVaultEnvelopeCodec codec)
    : service_(service), directory_(directory), codec_(std::move(codec))
{
}

// Places matter between envelopes, while the order of keys inside an envelope does not.
bool AccountVaultPinChangeCoordinator::sameEnvelopeSet(const std::vector<OrderedJson>& stored, const std::vector<OrderedJson>& sent)
{
    if (stored.size() != sent.size()) {
        return false;
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const OrderedJson& kept = stored[i];
        const OrderedJson& written = sent[i];
        // Equal sizes together with the lookup of each sent key rule out extra keys in the stored
        // envelope.
        if (!kept.is_object() || !written.is_object() || kept.size() != written.size()) {
            return false;
        }
        for (const auto& [key, value] : written.items()) {
            const auto found = kept.find(key);
            // OrderedJson compares objects in key order. The conversion to nlohmann::json sorts
            // the keys, so nested objects compare equal in any order too.
            if (found == kept.end() || nlohmann::json(*found) != nlohmann::json(value)) {
                return false;
            }
        }
    }
    return true;
}

QCoro::Task<> AccountVaultPinChangeCoordinator::change(SecureBytes currentPin, std::function<bool()> isStillActive, SecureBytes newPin,
                                                       VaultRepository& vault)
{
    // The screen that owns the vault may close while a step waits.
    const QPointer<VaultRepository> guarded(&vault);
    // Lives in the coroutine's frame, so its destructor runs on a normal return and on an
    // exception alike.
    ChangeSecrets secrets(wiped_);

    const std::optional<VelmoraAccount> account = co_await service_.loadCurrentAccount();
    if (!account || !account->emailConfirmed || !guarded || !guarded->isUnlocked()) {
        fail(Failure::signedOut);
    }
    const QString ownerId = account->id;
    const QString vaultId = guarded->vaultId();
    const AccountSwitchWatch watch(service_, ownerId);
    // Refers to locals and parameters of this coroutine and must not outlive it. An empty
    // `isStillActive` counts as no, so such a call ends as signedOut.
    const VaultRepository::StillActive active = [this, &watch, &guarded, &isStillActive, ownerId, vaultId] {
        const std::optional<VelmoraAccount> current = service_.currentAccount();
        return !watch.cancelled() && current && current->id == ownerId && guarded && guarded->isUnlocked() && guarded->vaultId() == vaultId &&
               isStillActive && isStillActive();
    };
    const auto requireActive = [&active] {
        if (!active()) {
            fail(Failure::signedOut);
        }
    };
    requireActive();
    const AccountVaultRecoveryCoordinator recovery(service_, directory_, codec_);

    // Asked before anything is prepared, so a server without the procedure leaves the device
    // record untouched.
    const bool supported = co_await whileActive(directory_.supportsPinChange(), active);
    requireActive();
    if (!supported) {
        fail(Failure::backendUnavailable);
    }

    // This entry is the base of the whole change: its version is what the row read back is
    // measured against.
    const std::optional<AccountVaultDirectoryEntry> entry = co_await whileActive(directory_.load(ownerId), active);
    requireActive();
    if (!entry || entry->vaultId() != vaultId) {
        fail(Failure::differentVault);
    }

    secrets.password = co_await whileActive(service_.loadVaultBranchForCurrentAccount(), active);
    requireActive();
    if (!secrets.password || secrets.password->size() != AccountVaultEnvelopeCodec::credentialBytes) {
        fail(Failure::credentialUnavailable);
    }
    // The flag defers the verdict until after the activity check, so a sign-out during opening is
    // reported as signedOut and not as a bad credential.
    bool opened = false;
    try {
        secrets.passwordPayload = co_await recovery.openPayload(*entry, *secrets.password);
        opened = true;
    } catch (const std::exception&) {
        // Told apart from a sign-out below.
    }
    requireActive();
    if (!opened) {
        fail(Failure::credentialUnavailable);
    }
    // Refers into `secrets`, where this payload stays put until the frame ends; dropping the
    // pairing side does not touch it.
    const AccountVaultEnvelopePayload& payload = *secrets.passwordPayload;

    // A change an earlier call prepared and did not finish: the server tells which side won.
    const std::optional<VaultPreparedPinChange> pending = co_await whileActive(guarded->loadPendingPinChange(), active);
    requireActive();
    if (pending) {
        // The server already holds the new record, so the earlier write did land. Only the local
        // commit was left, and the call ends with it.
        if (payload.record == pending->newPortableRecord()) {
            co_await whileActive(guarded->commitPinChange(*pending, active), active);
            requireActive();
            co_return;
        }
        // The row holds neither side of the pending change, so another write replaced it. The
        // device takes the account's record, and the user has to start again with the PIN that now
        // applies.
        if (payload.record != pending->previousPortableRecord()) {
            co_await whileActive(guarded->adoptAccountPinRecord(payload.record), active);
            requireActive();
            fail(Failure::changedElsewhere);
        }
        // The row still holds the old record, so the earlier write never took effect. The
        // preparation is dropped and this call goes on with its own PINs.
        co_await whileActive(guarded->cancelPreparedPinChange(*pending), active);
        requireActive();
    }

    // Even with nothing pending, the device may lag behind the account. Changing the PIN from a
    // stale record would overwrite the newer one.
    const QString current = co_await whileActive(guarded->exportPortablePinRecord(), active);
    requireActive();
    if (current != payload.record) {
        co_await whileActive(guarded->adoptAccountPinRecord(payload.record), active);
        requireActive();
        fail(Failure::changedElsewhere);
    }

    // The pairing envelope is renewed only when it carries exactly what the password one does;
    // otherwise it would hand the other device an envelope it cannot tell from a stale one.
    try {
        // Pairing is optional here: a failed load or an envelope that does not open only means
        // that the change goes on with the password envelope alone.
        secrets.pairing = co_await service_.loadPairingVaultBranchForCurrentAccount(vaultId);
        if (secrets.pairing) {
            secrets.pairingPayload = co_await recovery.openPayload(*entry, *secrets.pairing);
            if (secrets.pairingPayload->record != payload.record || secrets.pairingPayload->rotationSecret != payload.rotationSecret) {
                secrets.dropPairing();
            }
        }
    } catch (const std::exception&) {
        secrets.dropPairing();
    }
    requireActive();

    // The current PIN is handed over here, before anything is sent. The prepared change also has
    // to exist before the server write, since the next call needs it to settle an interruption.
    const VaultPreparedPinChange prepared = 
        co_await whileActive(guarded->preparePinChange(std::move(currentPin), active, std::move(newPin)), active);
    requireActive();

    const QString newRecord = prepared.newPortableRecord();
    std::vector<OrderedJson> sent;
    if (secrets.pairing) {
        // The rotation secret is carried over unchanged; only the PIN record inside the envelope
        // is new.
        OrderedJson pairingEnvelope = co_await codec_.seal(ownerId, newRecord, payload.rotationSecret, *secrets.pairing, vaultId);
        requireActive();
        // `seal` does not write this mode, so it is added before sending. It is thereby part of
        // the comparison with the row read back, and it picks the credential that opens the stored
        // envelope.
        pairingEnvelope["recoveryMode"] = AccountVaultEnvelopeCodec::devicePairingMode;
        sent.push_back(std::move(pairingEnvelope));
    }
    OrderedJson passwordEnvelope = co_await codec_.seal(ownerId, newRecord, payload.rotationSecret, *secrets.password, vaultId);
    requireActive();
    // The password envelope goes last. The comparison after reading back works by place, so the
    // row has to return the envelopes in this order.
    sent.push_back(std::move(passwordEnvelope));

    // A failed call does not prove a failed write: the server may have applied it before the reply
    // was lost.
    bool callFailed = false;
    try {
        (void)co_await directory_.replacePinEnvelopes(*entry, sent, payload.rotationSecret);
    } catch (const std::exception&) {
        // The row read back decides what happened.
        callFailed = true;
    }
    requireActive();

    std::optional<AccountVaultDirectoryEntry> after;
    // Keeps a failed read apart from a row that is gone: the first ends as unconfirmed, the second
    // as changedElsewhere.
    bool loaded = false;
    try {
        after = co_await directory_.load(ownerId);
        loaded = true;
    } catch (const std::exception&) {
    }
    requireActive();
    if (!loaded) {
        fail(Failure::unconfirmed);
    }

    // Exactly one step is accepted. If the row was at version 7, it must now be at 8; at 9 another
    // write came after ours, and at 8 with other envelopes the step was someone else's.
    if (after && after->vaultId() == vaultId && after->version() == entry->version() + 1 && sameEnvelopeSet(after->envelopes(), sent)) {
        for (const OrderedJson& stored : after->envelopes()) {
            const SecureBytes* credential =
                AccountVaultDirectoryEntry::isDevicePairingEnvelope(stored) ? (secrets.pairing ? &*secrets.pairing : nullptr) : &*secrets.password;
            // A stored pairing envelope cannot be proven without the pairing branch, so the change
            // is not committed.
            if (credential == nullptr) {
                fail(Failure::unconfirmed);
            }
            AccountVaultEnvelopePayload carried;
            bool carries = false;
            try {
                // Equal JSON is not taken as enough: each stored envelope is opened with its own
                // credential and must yield the new record and the same rotation secret.
                carried = co_await codec_.open(stored, ownerId, *credential, vaultId);
                carries = carried.record == newRecord && carried.rotationSecret == payload.rotationSecret;
            } catch (const std::exception&) {
            }
            // Wiped before the checks below, which may throw. After a failed open it is simply an
            // empty payload.
            wipeAccountVaultPayload(carried);
            requireActive();
            if (!carries) {
                fail(Failure::unconfirmed);
            }
        }
        // The exits above and below that skip this line leave the prepared change uncancelled, so
        // a later call can settle it against the row.
        co_await whileActive(guarded->commitPinChange(prepared, active), active);
        requireActive();
        co_return;
    }
    // Our write did not land: nothing moved after a refused call, or someone else's write did.
    if (callFailed && after && after->version() == entry->version()) {
        // The call failed and the version is unchanged, say still 7, so there is no sign of
        // another device's write.
        fail(Failure::unconfirmed);
    }
    // Reached when the row is gone, names another vault, has moved in a way that is not ours, or
    // does not show our write although the call reported no failure.
    fail(Failure::changedElsewhere);
}

} // namespace app
