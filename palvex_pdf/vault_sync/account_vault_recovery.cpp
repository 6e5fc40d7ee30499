/*
 * Recovers the vault record from the account's row of encrypted envelopes, and adds envelopes to
 * that row so another credential can open it. Both promotion and password-change preparation load
 * credentials, open one envelope to get the record and the row's rotation secret, seal the same
 * payload under the wanted password branch, send the new list with rotate and then check the row
 * that came back. New envelopes go to the end of the list, so the last one is the newest; opening,
 * checking and rolling back rely on that. A preparation that added an envelope returns an object
 * that can take it out again while the row stays unchanged.
 */
#include "palvex_pdf/vault_sync/account_vault_recovery.h"

#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultRecovery, "velmora.vault_sync.recovery")

[[noreturn]] void accountChanged() { throw StateError(QStringLiteral("La cuenta de la Bóveda cambió.")); }
[[noreturn]] void newKeyUnverified() { throw StateError(QStringLiteral("No se pudo verificar la nueva clave de la Bóveda.")); }

// The characters are overwritten before clear(), since clear() by itself would drop the buffer
// with its contents still in it.
void wipeText(QString& text)
{
    SecureBytes::wipe(text);
    text.clear();
}

// Wipes an opened payload when the operation's frame ends, whichever way it ends.
class PayloadWipedOnExit {
public:
    // Keeps a reference, so the payload must be declared before its guard: locals are destroyed in
    // reverse order, and the wipe then runs while the payload still exists. In a coroutine this
    // also covers an exception thrown after a suspension.
    explicit PayloadWipedOnExit(AccountVaultEnvelopePayload& payload) : payload_(payload) {}
    ~PayloadWipedOnExit() { wipeAccountVaultPayload(payload_); }
    PayloadWipedOnExit(const PayloadWipedOnExit&) = delete;
    PayloadWipedOnExit& operator=(const PayloadWipedOnExit&) = delete;

private:
    AccountVaultEnvelopePayload& payload_;
};

// The rotation secret's hex digits, held where they are wiped.
SecureBytes secretBytes(const QString& text)
{
    // Copied one character to one byte straight into the result. Converting the whole string first
    // would leave a temporary byte array that nothing wipes.
    SecureBytes bytes(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(text[i].toLatin1());
    }
    return bytes;
}

// Envelope content compared whatever order the database gives their keys.
bool sameEnvelopes(const std::vector<OrderedJson>& a, const std::vector<OrderedJson>& b)
{
    // Converting to plain json sorts the keys, so {"b":2,"a":1} equals {"a":1,"b":2}. The order of
    // the envelopes themselves still counts, and lists of different length are unequal because
    // both ends are passed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const OrderedJson& x, const OrderedJson& y) { return nlohmann::json(x) == nlohmann::json(y); });
}

// One preparation with a coordinator of its own; the parameters live in this frame while it runs.
QCoro::Task<VaultBranchRollback> preparePasswordChangeOnce(BackendClient* client, VelmoraAccountService* accounts, const SecureBytes& newBranch)
{
    // A local of the coroutine, so it stays alive across the await below; the references it works
    // through must outlast the whole task.
    AccountVaultRecoveryCoordinator coordinator(*accounts, SupabaseAccountVaultDirectory(*client, *accounts));
    AccountVaultPasswordChangeRollback rollback = co_await coordinator.preparePasswordChange(newBranch);
    // Handing back an empty callable tells the account service that there is nothing to undo.
    if (!rollback.hasAddedEnvelope()) {
        co_return VaultBranchRollback();
    }
    // The roll-back can be moved but not copied. Sharing it lets the lambda be copied, and keeps
    // the state alive while a copy of the callable exists.
    auto held = std::make_shared<AccountVaultPasswordChangeRollback>(std::move(rollback));
    co_return VaultBranchRollback([held] { return held->rollBack(); });
}

} // namespace

PrepareVaultBranch accountVaultPasswordChangePreparation(BackendClient& client, VelmoraAccountService& accounts)
{
    // The lambda is not a coroutine itself: it passes the pointers on as arguments, which the
    // started task keeps in its own frame. The task therefore doesn't depend on the lambda's
    // captures, but newBranch is passed by reference and must live until the task ends.
    return [client = &client, accounts = &accounts](const SecureBytes& newBranch) { return preparePasswordChangeOnce(client, accounts, newBranch); };
}

void wipeAccountVaultPayload(AccountVaultEnvelopePayload& payload)
{
    wipeText(payload.record);
    wipeText(payload.rotationSecret);
}

// What is needed to recognise the row as the preparation left it and to rotate it once more. It
// owns its own copy of the directory, because the coordinator that made it may be gone by the time
// the roll-back runs.
struct AccountVaultPasswordChangeRollback::Added {
    SupabaseAccountVaultDirectory directory;
    QString ownerId;
    // The row's version after the envelope was added, not the one before.
    qint64 version;
    QString envelopeId;
    SecureBytes rotationSecret;
};

// Defaulted here and not in the header, because destroying or moving the unique_ptr needs the
// complete Added type.
AccountVaultPasswordChangeRollback::AccountVaultPasswordChangeRollback() = default;
AccountVaultPasswordChangeRollback::~AccountVaultPasswordChangeRollback() = default;
AccountVaultPasswordChangeRollback::AccountVaultPasswordChangeRollback(AccountVaultPasswordChangeRollback&&) noexcept = default;
AccountVaultPasswordChangeRollback& AccountVaultPasswordChangeRollback::operator=(AccountVaultPasswordChangeRollback&&) noexcept = default;
AccountVaultPasswordChangeRollback::AccountVaultPasswordChangeRollback(std::unique_ptr<Added> added) : added_(std::move(added)) {}

QCoro::Task<> AccountVaultPasswordChangeRollback::rollBack()
{
    // Taken out before the first suspension: a second call finds null and returns, and this frame
    // owns the data until the roll-back ends.
    const std::unique_ptr<Added> added = std::move(added_);
    if (!added) {
        co_return;
    }
    try {
        // Loaded afresh, since other devices may have rotated the row between the preparation and
        // the refusal.
        const std::optional<AccountVaultDirectoryEntry> entry = co_await added->directory.load(added->ownerId);
        // If the preparation took the row from version 4 to 5, it is undone only while the row
        // still reads 5 and ends with the added envelope. Anything else means a later rotation,
        // which must not be overwritten.
        if (!entry || entry->version() != added->version || AccountVaultDirectoryEntry::envelopeId(entry->envelopes().back()) != added->envelopeId) {
            qCInfo(lcVaultRecovery) << "password change roll-back: the row changed meanwhile; left alone";
            co_return;
        }
        // Only the last envelope is taken out. One that a full row gave up during the preparation
        // is not put back.
        std::vector<OrderedJson> kept(entry->envelopes().begin(), entry->envelopes().end() - 1);
        if (kept.empty()) {
            // A row without envelopes cannot exist; nothing this device could add was its only one.
            co_return;
        }
        // rotate takes the secret as text, so a text copy exists just for this call. It is placed
        // in a payload with an empty record so that the usual guard wipes it.
        AccountVaultEnvelopePayload secret{{}, QString::fromLatin1(added->rotationSecret.view())};
        const PayloadWipedOnExit wiped(secret);
        const AccountVaultDirectoryEntry after = co_await added->directory.rotate(*entry, std::move(kept), secret.rotationSecret);
        qCInfo(lcVaultRecovery) << "password change roll-back: the added envelope was taken out; row version" << after.version();
    } catch (const std::exception& error) {
        // The added envelope then stays in the row. There is no second attempt, as added_ has
        // already been emptied.
        qCWarning(lcVaultRecovery) << "password change roll-back failed:" << error.what();
    }
}

AccountVaultRecoveryCoordinator::AccountVaultRecoveryCoordinator(VelmoraAccountService& accounts, SupabaseAccountVaultDirectory directory,
                                                                 std::optional<AccountVaultEnvelopeCodec> codec)
    : accounts_(accounts), directory_(directory), codec_(codec ? std::move(*codec) : AccountVaultEnvelopeCodec())
{
}

void AccountVaultRecoveryCoordinator::requireOwner(const AccountVaultDirectoryEntry& entry) const
{
    // Uses the account held at this moment, without waiting. Being signed out counts as a change
    // of account, too.
    const std::optional<VelmoraAccount> account = accounts_.currentAccount();
    if (!account || account->id != entry.ownerId()) {
        accountChanged();
    }
}

QCoro::Task<std::optional<AccountVaultEnvelopePayload>> AccountVaultRecoveryCoordinator::tryOpen(OrderedJson envelope,
                                                                                                  const AccountVaultDirectoryEntry& entry,
                                                                                                  const SecureBytes& credential) const
{
    // Declared outside the try block so the handler can still reach it: when decryption succeeds
    // but the record check throws, the payload already holds secrets that must be wiped.
    AccountVaultEnvelopePayload payload;
    try {
        payload = co_await codec_.open(std::move(envelope), entry.ownerId(), credential, entry.vaultId());
        // Decrypting isn't enough; the record must also be valid for this vault. Both failures end
        // as nullopt, so callers can't tell a wrong credential from a bad record.
        VaultRepository::validatePortablePinRecord(payload.record, entry.vaultId());
    } catch (const std::exception&) {
        // Another credential's envelope, or one sealed for another vault.
        wipeAccountVaultPayload(payload);
        co_return std::nullopt;
    }
    co_return payload;
}

QCoro::Task<AccountVaultEnvelopePayload> AccountVaultRecoveryCoordinator::openPayload(AccountVaultDirectoryEntry entry,
                                                                                       const SecureBytes& credential) const
{
    requireOwner(entry);
    // Walks from the end, newest first, and stops at the first envelope that opens. The entry was
    // taken by value, so the iterators stay valid across the awaits.
    for (auto envelope = entry.envelopes().rbegin(); envelope != entry.envelopes().rend(); ++envelope) {
        std::optional<AccountVaultEnvelopePayload> payload = co_await tryOpen(*envelope, entry, credential);
        if (payload) {
            co_return std::move(*payload);
        }
    }
    throw StateError(QStringLiteral("No se pudo abrir la Bóveda con esta contraseña. Conservá el dispositivo original."));
}

QCoro::Task<QString> AccountVaultRecoveryCoordinator::openPortableRecord(AccountVaultDirectoryEntry entry, const SecureBytes& credential) const
{
    AccountVaultEnvelopePayload payload = co_await openPayload(std::move(entry), credential);
    // The record is moved out before the wipe, which would otherwise erase the result. The
    // rotation secret doesn't leave this method, and wiping the returned text is up to the caller.
    QString record = std::move(payload.record);
    wipeAccountVaultPayload(payload);
    co_return record;
}

QCoro::Task<bool> AccountVaultRecoveryCoordinator::canOpen(AccountVaultDirectoryEntry entry, const SecureBytes& credential) const
{
    try {
        // Runs the full opening and discards the payload. A false result also covers an entry of
        // another account, because openPayload checks the owner first.
        AccountVaultEnvelopePayload payload = co_await openPayload(std::move(entry), credential);
        wipeAccountVaultPayload(payload);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<AccountVaultDirectoryEntry> AccountVaultRecoveryCoordinator::promotePairedVaultToPasswordRecovery(AccountVaultDirectoryEntry entry)
{
    requireOwner(entry);
    const std::optional<SecureBytes> password = co_await accounts_.loadVaultBranchForCurrentAccount();
    if (!password) {
        co_return entry;
    }
    // Makes the promotion repeatable: a row the password branch already opens is returned as it
    // is, without a second envelope for the same password.
    const bool opensAlready = co_await canOpen(entry, *password);
    if (opensAlready) {
        co_return entry;
    }
    // A device without a pairing branch for this vault can't help, so the row is returned
    // unchanged. A branch that exists but opens nothing is an error instead, thrown by openPayload
    // below.
    const std::optional<SecureBytes> pairing = co_await accounts_.loadPairingVaultBranchForCurrentAccount(entry.vaultId());
    if (!pairing) {
        co_return entry;
    }
    AccountVaultEnvelopePayload payload = co_await openPayload(entry, *pairing);
    const PayloadWipedOnExit wiped(payload);
    // A full row is refused here before anything is sealed or sent. Unlike a password change, a
    // promotion drops no envelope to make room.
    if (entry.envelopes().size() >= AccountVaultDirectoryEntry::maxEnvelopes) {
        throw StateError(QStringLiteral("La Bóveda ya tiene el máximo de claves cifradas. Conservá este dispositivo."));
    }
    // The row's own secret: the backend only takes envelopes from whoever proves it.
    const OrderedJson added = co_await codec_.seal(entry.ownerId(), payload.record, payload.rotationSecret, *password, entry.vaultId());
    std::vector<OrderedJson> envelopes = entry.envelopes();
    envelopes.push_back(added);

    // co_await is not allowed inside a catch handler, so the exception is kept here and the reload
    // happens after the block.
    std::optional<AccountVaultDirectoryEntry> rotated;
    std::exception_ptr failure;
    try {
        rotated = co_await directory_.rotate(entry, std::move(envelopes), payload.rotationSecret);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Another device of the account may have done the same promotion first: its row is as
        // good as ours when our password branch opens it.
        std::optional<AccountVaultDirectoryEntry> reloaded = co_await directory_.load(entry.ownerId());
        bool promotedElsewhere = false;
        // The vault is compared first: a row that now belongs to another vault is no replacement,
        // whatever the password opens. If the check fails, the original rotation error is raised
        // again.
        if (reloaded && reloaded->vaultId() == entry.vaultId()) {
            promotedElsewhere = co_await canOpen(*reloaded, *password);
        }
        if (promotedElsewhere) {
            co_return std::move(*reloaded);
        }
        std::rethrow_exception(failure);
    }
    const bool opensRotated = co_await canOpen(*rotated, *password);
    // From version 7 the answer must be version 8 of the same vault, end with the envelope sealed
    // above and open with the password branch. Otherwise the caller could go on with a row that
    // the password can't recover.
    if (rotated->vaultId() != entry.vaultId() || rotated->version() != entry.version() + 1 ||
        AccountVaultDirectoryEntry::envelopeId(rotated->envelopes().back()) != AccountVaultDirectoryEntry::envelopeId(added) || !opensRotated) {
        throw StateError(QStringLiteral("No se pudo verificar la clave de la Bóveda."));
    }
    co_return std::move(*rotated);
}

QCoro::Task<std::optional<SecureBytes>> AccountVaultRecoveryCoordinator::openingCredential(const AccountVaultDirectoryEntry& entry)
{
    std::optional<SecureBytes> password = co_await accounts_.loadVaultBranchForCurrentAccount();
    if (password) {
        const bool opens = co_await canOpen(entry, *password);
        if (opens) {
            co_return password;
        }
    }
    // Drops the rejected branch before the next await, so it isn't held while the pairing branch
    // loads. The pairing branch is returned untested; the caller's openPayload throws if it opens
    // nothing.
    password.reset();
    co_return co_await accounts_.loadPairingVaultBranchForCurrentAccount(entry.vaultId());
}

QCoro::Task<AccountVaultPasswordChangeRollback> AccountVaultRecoveryCoordinator::preparePasswordChange(const SecureBytes& newBranch)
{
    const std::optional<VelmoraAccount> account = co_await accounts_.loadCurrentAccount();
    if (!account || !account->emailConfirmed) {
        throw StateError(QStringLiteral("Iniciá sesión para cambiar la contraseña."));
    }
    const std::optional<AccountVaultDirectoryEntry> entry = co_await directory_.load(account->id);
    // An account without a row has no envelope to prepare, so the password change can go ahead
    // with nothing to undo.
    if (!entry) {
        co_return AccountVaultPasswordChangeRollback();
    }
    // An earlier attempt with the same password already added its envelope.
    std::optional<AccountVaultEnvelopePayload> earlier = co_await tryOpen(entry->envelopes().back(), *entry, newBranch);
    if (earlier) {
        // The returned roll-back is empty, so a refusal of this attempt leaves the earlier
        // attempt's envelope in place.
        wipeAccountVaultPayload(*earlier);
        co_return AccountVaultPasswordChangeRollback();
    }
    const std::optional<SecureBytes> credential = co_await openingCredential(*entry);
    if (!credential) {
        throw StateError(QStringLiteral("Esta cuenta necesita completar la migración segura antes de cambiar la contraseña de la Bóveda."));
    }
    AccountVaultEnvelopePayload payload = co_await openPayload(*entry, *credential);
    const PayloadWipedOnExit wiped(payload);

    // Every password change adds an envelope: a full row gives up its oldest password envelope
    // that the opening credential does not open (an earlier password's), never a pairing one.
    std::vector<OrderedJson> envelopes = entry->envelopes();
    if (envelopes.size() >= AccountVaultDirectoryEntry::maxEnvelopes) {
        auto dropped = envelopes.end();
        // Stops at the first candidate from the oldest end. With an earlier password's envelope, a
        // pairing one and the current password's, opened by the current password, the first is
        // dropped. The vector isn't changed inside the loop, so the iterator stays valid until the
        // erase.
        for (auto envelope = envelopes.begin(); envelope != envelopes.end() && dropped == envelopes.end(); ++envelope) {
            if (AccountVaultDirectoryEntry::isDevicePairingEnvelope(*envelope)) {
                continue;
            }
            std::optional<AccountVaultEnvelopePayload> opened = co_await tryOpen(*envelope, *entry, *credential);
            if (opened) {
                wipeAccountVaultPayload(*opened);
                continue;
            }
            dropped = envelope;
        }
        // Thrown before rotate, so the stored row is still as it was loaded.
        if (dropped == envelopes.end()) {
            throw StateError(QStringLiteral("Hay cambios de contraseña pendientes de verificar en otro dispositivo."));
        }
        envelopes.erase(dropped);
    }
    // The same record and rotation secret are sealed again: the vault's contents don't change, the
    // new password just becomes one more way in.
    const OrderedJson added = co_await codec_.seal(entry->ownerId(), payload.record, payload.rotationSecret, newBranch, entry->vaultId());
    envelopes.push_back(added);
    // The list is copied here, not moved, because the check on the next line compares it with what
    // was stored.
    const AccountVaultDirectoryEntry rotated = co_await directory_.rotate(*entry, envelopes, payload.rotationSecret);
    co_await verifyPreparedRow(*entry, rotated, envelopes, newBranch, payload.rotationSecret);

    auto undo = std::make_unique<AccountVaultPasswordChangeRollback::Added>(AccountVaultPasswordChangeRollback::Added{
        directory_, entry->ownerId(), rotated.version(), AccountVaultDirectoryEntry::envelopeId(added), secretBytes(payload.rotationSecret)});
    co_return AccountVaultPasswordChangeRollback(std::move(undo));
}

QCoro::Task<> AccountVaultRecoveryCoordinator::verifyPreparedRow(const AccountVaultDirectoryEntry& before, const AccountVaultDirectoryEntry& after,
                                                                 const std::vector<OrderedJson>& sent, const SecureBytes& newBranch,
                                                                 const QString& rotationSecret) const
{
    // A rotation moves the version on by exactly one. A bigger step or a different list means the
    // stored row isn't the one sent.
    if (after.version() != before.version() + 1 || !sameEnvelopes(after.envelopes(), sent)) {
        newKeyUnverified();
    }
    std::optional<AccountVaultEnvelopePayload> opened = co_await tryOpen(after.envelopes().back(), after, newBranch);
    if (!opened) {
        newKeyUnverified();
    }
    const PayloadWipedOnExit wiped(*opened);
    // A different secret inside the new envelope would leave a device that opens the row with the
    // new password unable to prove itself for the next rotation.
    if (opened->rotationSecret != rotationSecret) {
        throw StateError(QStringLiteral("La clave de rotación de la Bóveda cambió."));
    }
}

} // namespace app
