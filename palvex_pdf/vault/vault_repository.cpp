/*
 * Creates, opens, changes and locks a vault, keeping its master key, folders and documents in
 * memory while it is open. The key rests in a device record in the secret store, wrapped under the
 * PIN; folders and documents rest in a manifest sealed under that key. Creating, unlocking and
 * continuing with the local copy take turns in one queue. lock() does not wait for a turn: it
 * raises session_, and running operations compare that with the value they noted, so that a late
 * result is not installed in a locked vault.
 */
#include "palvex_pdf/vault/vault_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_exceptions.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVault, "velmora.vault")

using detail::DeviceRecord;
using detail::VaultKeyScheme;

const QString defaultStore = QStringLiteral("documents");

QString lockedText() { return QStringLiteral("La Bóveda está bloqueada."); }

// Works on copies of the plaintext and key made for it, so lock() may wipe the repository's key
// meanwhile. Both copies are wiped once the sealed bytes exist.
QByteArray sealJob(std::shared_ptr<SecureBytes> plaintext, std::shared_ptr<SecureBytes> key, QString aad, std::shared_ptr<SecureBytes> nonce)
{
    QByteArray sealed = VaultKeyScheme::seal(plaintext->view(), *key, aad, nonce->span());
    plaintext->wipe();
    key->wipe();
    return sealed;
}

} // namespace

// Checks the form only: five digits throw, while "abcdefgh" passes here although isValidNewPin()
// refuses it.
void detail::validatePin(const SecureBytes& pin)
{
    if (!VaultPinFormat::of(pin.view())) {
        throw FormatException(QStringLiteral("El PIN debe tener 4 o 6 dígitos, u 8 letras y números."));
    }
}

VaultRepository::VaultRepository(QString vaultRoot, QObject* parent)
    : VaultRepository(std::move(vaultRoot), Dependencies{std::make_shared<KeychainVaultSecretStore>(), {}, {}}, parent)
{
}

// Each dependency left empty gets its default: the keychain store, the local clock or the secure
// random source.
VaultRepository::VaultRepository(QString vaultRoot, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      files_(std::move(vaultRoot)),
      secrets_(dependencies.secrets ? std::move(dependencies.secrets) : std::make_shared<KeychainVaultSecretStore>()),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Clock([] { return DateTime::nowLocal(); })),
      random_(dependencies.random ? std::move(dependencies.random) : detail::VaultRandomSource(fillSecureRandom)),
      queue_(this)
{
}

VaultRepository::~VaultRepository()
{
    // Not through the observer: whoever installed it may be gone by now.
    if (masterKey_) {
        masterKey_->wipe();
    }
}

// The presence of the key is what counts as unlocked. The accessors below go through this check,
// so they throw instead of returning the blank values lock() leaves.
void VaultRepository::requireUnlocked() const
{
    if (!masterKey_) {
        throw StateError(lockedText());
    }
}

QString VaultRepository::vaultId() const
{
    requireUnlocked();
    return vaultId_;
}

bool VaultRepository::needsRestore() const
{
    requireUnlocked();
    return needsRestore_;
}

bool VaultRepository::joinedFromPairing() const
{
    requireUnlocked();
    return joinedFromPairing_;
}

std::optional<QString> VaultRepository::pairedUserId() const
{
    requireUnlocked();
    return pairedUserId_;
}

std::optional<QString> VaultRepository::pairedInstanceUrl() const
{
    requireUnlocked();
    return pairedInstanceUrl_;
}

// Stricter than the format check for the eight-character form, which must mix lower case, upper
// case and digits: "Abcdefg1" passes, "abcdefg1" fails for want of a capital. The digit forms have
// no further condition.
bool VaultRepository::isValidNewPin(QByteArrayView pin)
{
    if (VaultPinFormat(VaultPinFormat::digits4).accepts(pin) || VaultPinFormat(VaultPinFormat::digits6).accepts(pin)) {
        return true;
    }
    if (!VaultPinFormat(VaultPinFormat::alphanumeric8).accepts(pin)) {
        return false;
    }
    const auto has = [&pin](char first, char last) { return std::any_of(pin.begin(), pin.end(), [=](char c) { return c >= first && c <= last; }); };
    return has('a', 'z') && has('A', 'Z') && has('0', '9');
}

// An empty secret store means that no vault is set up, which is a normal answer and not an error.
QCoro::Task<std::optional<DeviceRecord>> VaultRepository::readDeviceRecord()
{
    const std::optional<SecureBytes> text = co_await secrets_->read();
    if (!text) {
        co_return std::nullopt;
    }
    co_return DeviceRecord::fromJson(text->view());
}

// The record becomes JSON before the first suspension, so the reference is not read after it.
QCoro::Task<> VaultRepository::writeDeviceRecord(const DeviceRecord& record)
{
    SecureBytes json = record.toJson();
    keyringStep("write device record");
    co_await secrets_->write(std::move(json));
}

// A hook that throws makes the step fail as an error of the store would; in createPin() that sets
// off the undo.
void VaultRepository::keyringStep(const char* name) const
{
    if (keyringHook_) {
        keyringHook_(name);
    }
}

QCoro::Task<bool> VaultRepository::isConfigured() { co_return (co_await readDeviceRecord()).has_value(); }

// Like isConfigured() and configuredPinFormat(), this works on a locked vault, because the record
// is read without the PIN.
QCoro::Task<std::optional<QString>> VaultRepository::configuredVaultId()
{
    const std::optional<DeviceRecord> record = co_await readDeviceRecord();
    co_return record ? std::optional<QString>(record->vaultId) : std::nullopt;
}

QCoro::Task<std::optional<VaultPinFormat>> VaultRepository::configuredPinFormat()
{
    const std::optional<DeviceRecord> record = co_await readDeviceRecord();
    co_return record ? std::optional<VaultPinFormat>(record->pinFormat) : std::nullopt;
}

// With an observer installed, the bytes are zeroed in place first and shown to it before wipe()
// runs, so it sees the cleared buffer and not the key.
void VaultRepository::wipeSecret(SecureBytes& key) const
{
    if (wipeObserver_ && !key.empty()) {
        OPENSSL_cleanse(key.data(), key.size());
        wipeObserver_(key.span());
    }
    key.wipe();
}

// Replaces the whole unlocked state without suspending, and wipes a key already held before the
// new one takes its place. The signal comes last, so listeners find key, maps and pairing data in
// agreement.
void VaultRepository::activate(QString vaultId, SecureBytes key, detail::VaultFolderMap folders, detail::VaultDocumentMap documents,
                               bool joinedFromPairing, bool needsRestore, std::optional<QString> instanceUrl, std::optional<QString> userId,
                               QString documentStore)
{
    if (masterKey_) {
        wipeSecret(*masterKey_);
    }
    masterKey_.emplace(std::move(key));
    vaultId_ = std::move(vaultId);
    folders_ = std::move(folders);
    documents_ = std::move(documents);
    joinedFromPairing_ = joinedFromPairing;
    needsRestore_ = needsRestore;
    pairedInstanceUrl_ = std::move(instanceUrl);
    pairedUserId_ = std::move(userId);
    documentStore_ = std::move(documentStore);
    emit changed();
}

void VaultRepository::lock()
{
    // Raised even when the vault is already locked, so an unlock still under way is cancelled too:
    // one that noted session 3 finds 4 in finishUnlock() and throws.
    ++session_;
    if (masterKey_) {
        wipeSecret(*masterKey_);
        // Wiping alone is not enough: requireUnlocked() tests whether a key is present, and a
        // wiped one would still pass.
        masterKey_.reset();
    }
    vaultId_.clear();
    joinedFromPairing_ = false;
    needsRestore_ = false;
    pairedInstanceUrl_.reset();
    pairedUserId_.reset();
    documentStore_ = defaultStore;
    folders_ = {};
    documents_ = {};
    emit changed();
}

// Hands out a separate copy, which a later lock() does not reach; wiping it is up to the caller.
QCoro::Task<SecureBytes> VaultRepository::exportMasterKeyForBiometricEnrollment()
{
    requireUnlocked();
    co_return masterKey_->clone();
}

// The key must be present, since it is dereferenced unchecked; commit() calls requireUnlocked()
// first.
QCoro::Task<QByteArray> VaultRepository::sealManifest(QString vaultId, const detail::VaultFolderMap& folders, const detail::VaultDocumentMap& documents)
{
    return sealManifestUnder(*masterKey_, std::move(vaultId), folders, documents);
}

QCoro::Task<QByteArray> VaultRepository::sealManifestUnder(const SecureBytes& masterKey, QString vaultId, const detail::VaultFolderMap& folders,
                                                           const detail::VaultDocumentMap& documents)
{
    // Everything the worker needs is taken before the first suspension.
    auto plaintext = std::make_shared<SecureBytes>(detail::encodeManifestPlaintext(vaultId, folders, documents));
    auto key = std::make_shared<SecureBytes>(masterKey.clone());
    // One key seals every version of the manifest, so each sealing draws a new nonce.
    auto nonce = std::make_shared<SecureBytes>(VaultKeyScheme::randomBytes(random_, VaultKeyScheme::nonceBytes));
    co_return co_await runInBackground(sealJob, plaintext, key, VaultKeyScheme::manifestAad(vaultId), nonce);
}

// Writes the device record, then an empty manifest, and installs the key last. If a step after the
// store's creation fails, the record and manifest are removed again and the first error is
// rethrown.
QCoro::Task<> VaultRepository::createPin(SecureBytes pin)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    const quint64 session = session_;
    detail::validatePin(pin);
    const std::optional<DeviceRecord> existing = co_await readDeviceRecord();
    const bool localFiles = co_await files_.hasLocalFiles();
    // Any trace of a vault blocks a new one, even without a record: the new master key could not
    // open a manifest sealed under an earlier key.
    if (existing || localFiles || files_.manifestExists()) {
        throw StateError(QStringLiteral("Ya existe una Bóveda en este dispositivo."));
    }
    const QString vaultId = VaultKeyScheme::randomHex(random_);
    SecureBytes masterKey = VaultKeyScheme::randomBytes(random_, VaultKeyScheme::keyBytes);
    const DeviceRecord record = co_await VaultKeyScheme::newDeviceRecord(random_, std::move(pin), vaultId, masterKey, false, std::nullopt, std::nullopt, defaultStore);
    co_await files_.createStore(defaultStore);

    bool recordWritten = false;
    // C++ does not allow co_await inside a catch handler, so the exception is kept and the undo,
    // which has to wait, runs after the block.
    std::exception_ptr failure;
    try {
        // The record goes first because it holds the only stored form of the key. A stop between
        // the two writes leaves a key without a manifest, not a manifest nobody can open.
        co_await writeDeviceRecord(record);
        recordWritten = true;
        keyringStep("device record written");
        // Sealed under the new key before it is installed anywhere.
        auto plaintext = std::make_shared<SecureBytes>(detail::encodeManifestPlaintext(vaultId, {}, {}));
        auto key = std::make_shared<SecureBytes>(masterKey.clone());
        auto nonce = std::make_shared<SecureBytes>(VaultKeyScheme::randomBytes(random_, VaultKeyScheme::nonceBytes));
        QByteArray sealed = co_await runInBackground(sealJob, plaintext, key, VaultKeyScheme::manifestAad(vaultId), nonce);
        co_await files_.writeManifest(std::move(sealed));
        // If lock() ran meanwhile, the vault still exists on disk and opens with its PIN later;
        // only the key in memory is dropped.
        if (session_ == session) {
            activate(vaultId, std::move(masterKey), {}, {}, false, false, std::nullopt, std::nullopt, defaultStore);
        } else {
            wipeSecret(masterKey);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Removes the record only if this call wrote it. Errors during the undo are logged, so
        // they do not hide the original one.
        if (recordWritten) {
            try {
                co_await secrets_->remove();
            } catch (const std::exception& undo) {
                qCWarning(lcVault) << "could not delete the new device record:" << undo.what();
            }
        }
        if (files_.manifestExists()) {
            try {
                co_await files_.removeManifest();
            } catch (const std::exception& undo) {
                qCWarning(lcVault) << "could not delete the new manifest:" << undo.what();
            }
        }
        wipeSecret(masterKey);
        std::rethrow_exception(failure);
    }
}

// A wrong PIN and a running waiting time come back as results; a malformed PIN or a missing vault
// throws. A PIN that opens the key leads into finishUnlock(), which loads the manifest and
// installs the state.
QCoro::Task<VaultUnlockResult> VaultRepository::unlock(SecureBytes pin)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    // Noted once the turn has come: a lock() during the wait in the queue does not cancel this
    // unlock, a later one does.
    const quint64 session = session_;
    detail::validatePin(pin);
    // An open vault gives the same result as a successful unlock; the PIN needs only a valid form
    // and is not tried.
    if (isUnlocked()) {
        co_return VaultUnlockResult{};
    }
    const std::optional<DeviceRecord> record = co_await readDeviceRecord();
    if (!record) {
        throw StateError(QStringLiteral("Todavía no hay una Bóveda."));
    }
    const DateTime now = clock_();
    // During the waiting time the PIN is neither tried nor counted. With lockedUntil at 10:05:00,
    // an attempt at 10:04:59 is turned away and one at 10:05:00 goes ahead.
    if (record->lockedUntil && now.compareTo(*record->lockedUntil) < 0) {
        co_return VaultUnlockResult{VaultUnlockStatus::lockedUntil, record->lockedUntil};
    }
    std::optional<SecureBytes> opened;
    // This exception is taken as a wrong PIN and counted below. Any other error passes through to
    // the caller without adding a failure.
    try {
        opened.emplace(co_await VaultKeyScheme::openWrappedKey(std::move(pin), *record));
    } catch (const VaultCorruptException&) {
    }
    if (!opened) {
        // A wrong PIN counts only once it is stored: the result is not returned before that.
        const DeviceRecord failed = record->withFailure(now);
        co_await writeDeviceRecord(failed);
        // The updated record decides the answer: with a waiting time set the caller gets that
        // time, otherwise wrongPin.
        co_return failed.lockedUntil ? VaultUnlockResult{VaultUnlockStatus::lockedUntil, failed.lockedUntil} : VaultUnlockResult{VaultUnlockStatus::wrongPin, {}};
    }
    VaultKeyScheme::requireMasterKey(*opened, *record);
    co_await finishUnlock(session, *record, std::move(*opened));
    co_return VaultUnlockResult{};
}

// Takes the master key itself in place of a PIN and compares it with the digest in the device
// record; from there on it shares finishUnlock() with unlock(). The early exits below wipe the key
// through wipeSecret(), so an installed observer sees those wipes as well.
QCoro::Task<> VaultRepository::unlockWithBiometricKey(SecureBytes key)
{
    // The frame owns the bytes: they are wiped when it ends, whichever way it ends.
    const SerialQueue::Turn turn = co_await queue_.enter();
    const quint64 session = session_;
    if (isUnlocked()) {
        wipeSecret(key);
        co_return;
    }
    if (key.size() != VaultKeyScheme::keyBytes) {
        wipeSecret(key);
        throw VaultCorruptException();
    }
    std::optional<DeviceRecord> record;
    try {
        record = co_await readDeviceRecord();
    } catch (...) {
        wipeSecret(key);
        throw;
    }
    if (!record) {
        wipeSecret(key);
        throw StateError(QStringLiteral("Todavía no hay una Bóveda."));
    }
    if (!VaultKeyScheme::matchesMasterKeyDigest(key.span(), record->masterKeyDigest)) {
        wipeSecret(key);
        throw VaultCorruptException();
    }
    co_await finishUnlock(session, *record, std::move(key));
}

// Common end of both unlock paths. It takes the record and key by value, so they live in this
// frame across the waits.
QCoro::Task<> VaultRepository::finishUnlock(quint64 session, DeviceRecord record, SecureBytes key)
{
    std::exception_ptr failure;
    std::optional<QSet<QString>> leftovers;
    try {
        std::optional<detail::VaultManifest> manifest = co_await files_.loadManifest(record.vaultId, key, record.documentStore);
        // Comes after the manifest has loaded, so a manifest that fails to load does not get the
        // unlock recorded as successful.
        co_await writeDeviceRecord(record.withSuccessfulUnlock());
        // Checked after the last wait before activate(). Nothing suspends between the two, so a
        // lock() cannot slip in and be overridden.
        if (session_ != session) {
            throw StateError(QStringLiteral("La Bóveda se bloqueó durante el acceso."));
        }
        // Without a manifest the vault opens empty and marked for restore, and commit() then
        // refuses ordinary changes.
        const bool restore = !manifest || manifest->needsRestore;
        detail::VaultFolderMap folders = manifest ? std::move(manifest->folders) : detail::VaultFolderMap{};
        detail::VaultDocumentMap documents = manifest ? std::move(manifest->documents) : detail::VaultDocumentMap{};
        // Deleted documents stay in the manifest but are left out here, so their files count as
        // leftovers: with A live and B deleted, only A's files are kept.
        QSet<QString> live;
        for (const detail::VaultDocumentRecord& document : documents) {
            if (!document.deleted) {
                live.insert(document.id);
            }
        }
        activate(record.vaultId, std::move(key), std::move(folders), std::move(documents), record.joinedFromPairing, restore, record.pairedInstanceUrl,
                 record.pairedUserId, record.documentStore);
        if (!restore) {
            leftovers = std::move(live);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        wipeSecret(key);
        std::rethrow_exception(failure);
    }
    if (leftovers) {
        // The unlock stands whatever this finds: files no live document names are what a crash
        // or a failed removal left. A vault that needs a restore keeps everything it has.
        try {
            co_await files_.removeLeftovers(record.documentStore, std::move(*leftovers));
        } catch (const std::exception& e) {
            qCWarning(lcVault) << "leftover vault files were not removed:" << e.what();
        }
    }
}

// Makes the given maps the vault's state, on disk first and in memory after, so a failed write
// leaves the maps in memory as they were. While a restore is pending it throws unless
// fromCloudRestore is set; continueWithLocalCopy() sets it too.
QCoro::Task<> VaultRepository::commit(detail::VaultFolderMap folders, detail::VaultDocumentMap documents, std::function<void()> beforePersist,
                                      std::function<void()> onPersisted, bool fromCloudRestore)
{
    requireUnlocked();
    if (needsRestore_ && !fromCloudRestore) {
        throw VaultRestoreRequiredException();
    }
    const quint64 session = session_;
    // Runs before anything is sealed or written, so maps with broken references change nothing.
    detail::validateReferences(folders, documents);
    // A callback that throws here stops the commit before the sealing; writeManifest() is given
    // the same callback again.
    if (beforePersist) {
        beforePersist();
    }
    // The id is passed by value and the key cloned before the first suspension, so a lock() during
    // the sealing does not disturb it.
    QByteArray sealed = co_await sealManifest(vaultId_, folders, documents);
    co_await files_.writeManifest(std::move(sealed), beforePersist, onPersisted);
    // After a lock() the manifest just written stays on disk for the next unlock, while memory
    // remains cleared.
    if (session_ == session) {
        needsRestore_ = false;
        folders_ = std::move(folders);
        documents_ = std::move(documents);
        emit changed();
    }
}

// Only a vault waiting for a restore, with no paired instance and not joined by pairing, may
// settle for what this device holds.
bool VaultRepository::canContinueWithLocalCopy() const
{
    return isUnlocked() && needsRestore_ && !pairedInstanceUrl_ && !joinedFromPairing_;
}

QCoro::Task<> VaultRepository::continueWithLocalCopy()
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    // A refusal has two meanings: with a restore still pending the caller must be told, otherwise
    // there is nothing to do and the call ends quietly.
    if (!canContinueWithLocalCopy()) {
        if (needsRestore_) {
            throw VaultRestoreRequiredException();
        }
        co_return;
    }
    // Commits the maps unchanged: the point is a newly written manifest and, after it, the cleared
    // needsRestore_. A vault opened without a manifest gets an empty one this way.
    co_await commit(folders_, documents_, {}, {}, true);
}

} // namespace app
