#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/vault_key_scheme.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <optional>
#include <random>

namespace app::testing {

// A random source that hands out queued bytes first (fixed salts, nonces, ids of known-answer
// tests) and a repeating counter pattern after them, or with a seed, a generator's stream: ids
// that do not repeat, the same in every run.
class ScriptedRandom {
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(std::uint64_t seed) : generator_(std::in_place, seed) {}

    void queue(const QByteArray& bytes) { queued_.insert(queued_.end(), bytes.begin(), bytes.end()); }
    [[nodiscard]] detail::VaultRandomSource source()
    {
        return [this](std::uint8_t* data, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) {
                if (!queued_.empty()) {
                    data[i] = static_cast<std::uint8_t>(queued_.front());
                    queued_.pop_front();
                } else if (generator_) {
                    data[i] = static_cast<std::uint8_t>((*generator_)());
                } else {
                    data[i] = counter_++;
                }
            }
        };
    }

private:
    std::deque<char> queued_;
    std::uint8_t counter_ = 1;
    std::optional<std::mt19937_64> generator_;
};

inline SecureBytes secureFromHex(const char* hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    SecureBytes secure(bytes);
    SecureBytes::wipe(bytes);
    return secure;
}

inline QString hexOf(const SecureBytes& bytes) { return QString::fromLatin1(bytes.view().toByteArray().toHex()); }

} // namespace app::testing

#include "account/fake_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/manifest_records.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "support/test_support.h"
#include "vault/secure_pin.h"

namespace app::testing {

// Each world draws from a stream of its own, so two devices of one test never make the same id.
inline std::uint64_t nextWorldSeed()
{
    static std::uint64_t seed = 0x5eed;
    return seed++;
}

// A vault folder, an in-memory keyring, a clock the test moves and a random source whose next
// bytes the test may fix (the revision of the next change, say).
struct VaultWorld {
    TempFolder folder;
    FakeSecureKeyStore keys;
    std::shared_ptr<KeychainVaultSecretStore> secrets = std::make_shared<KeychainVaultSecretStore>(keys);
    DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, false);
    ScriptedRandom random{nextWorldSeed()};

    [[nodiscard]] QString root() const { return folder.path() + QStringLiteral("/vault"); }
    std::unique_ptr<VaultRepository> repository()
    {
        return std::make_unique<VaultRepository>(root(), VaultRepository::Dependencies{secrets, [this] { return now; }, random.source()});
    }
    // Another device of the vault `first` holds: its device record, unlocked with the PIN. It
    // holds no manifest, so it waits for a restore until it merges a capture.
    std::unique_ptr<VaultRepository> joinVaultOf(const VaultWorld& first, const QString& pin)
    {
        const QString slot = QString::fromLatin1(VaultSecretStore::deviceKey);
        keys.items.insert(slot, first.keys.items.value(slot));
        std::unique_ptr<VaultRepository> device = repository();
        EXPECT_EQ(run(device->unlock(testing::securePin(pin))).status, VaultUnlockStatus::success);
        return device;
    }
    // The records of this world's manifest as they lie on disk.
    detail::VaultManifest storedManifest(VaultRepository& vault) const
    {
        const SecureBytes key = run(vault.exportMasterKeyForBiometricEnrollment());
        SecureBytes plaintext = detail::VaultKeyScheme::open(readFile(root() + QStringLiteral("/manifest.v1.aead")), key, detail::VaultKeyScheme::manifestAad(vault.vaultId()));
        return detail::parseManifest(plaintext, vault.vaultId());
    }
    [[nodiscard]] QString documentFile(const QString& id) const { return root() + QStringLiteral("/documents/") + id + QStringLiteral(".pdf.aead"); }
    void advanceSeconds(std::int64_t seconds) { now = DateTime::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + seconds * 1'000'000, false); }
};

inline detail::VaultFolderRecord folderRecord(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt, bool deleted = false)
{
    return {id, name, std::move(parent), deleted, QString(32, QLatin1Char('e')), {}};
}

inline detail::VaultDocumentRecord documentRecord(const QString& id, const QString& name, std::optional<QString> folder = std::nullopt, bool deleted = false)
{
    return {id, name, std::move(folder), DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456, true), deleted, QString(32, QLatin1Char('f')), {}};
}

// The text of the error a task ends with; empty when it succeeds.
template <typename T> QString errorTextOf(QCoro::Task<T> task)
{
    try {
        (void)run(std::move(task));
    } catch (const AppException& e) {
        return e.message();
    }
    return {};
}

inline constexpr QByteArrayView samplePdf("%PDF-1.7\n% vault sample\n");
inline VaultDocument importSample(VaultRepository& vault, const QString& name, std::optional<QString> folder = std::nullopt)
{
    return run(vault.importPdfBytes(SecureBytes(samplePdf), std::move(folder), name));
}

inline VaultObjectMap captureOf(VaultRepository& vault) { return run(vault.exportEncryptedObjects()); }
inline VaultMergeResult merge(VaultRepository& into, VaultObjectMap objects) { return run(into.mergeEncryptedObjectsWithReport(std::move(objects))); }
inline QString fingerprintOf(VaultRepository& vault) { return run(vault.currentSyncStateFingerprint()); }

// Two devices of one vault under one master key: A created it, B joined and holds what A held
// then (nothing), so B starts waiting for a restore.
struct TwoDevices {
    static inline const QString pin = QStringLiteral("1234");
    VaultWorld worldA;
    VaultWorld worldB;
    std::unique_ptr<VaultRepository> a = worldA.repository();
    std::unique_ptr<VaultRepository> b;

    TwoDevices()
    {
        run(a->createPin(testing::securePin(pin)));
        b = worldB.joinVaultOf(worldA, pin);
    }
    // B takes A's state, then A takes B's.
    void exchange()
    {
        (void)merge(*b, captureOf(*a));
        (void)merge(*a, captureOf(*b));
    }
};

// Points the session bus at nothing for the life of the object: what a session without a running
// bus looks like to the keyring client.
class ScopedNoSessionBus {
public:
    ScopedNoSessionBus() : saved_(qgetenv("DBUS_SESSION_BUS_ADDRESS")) { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus"); }
    ~ScopedNoSessionBus()
    {
        if (saved_.isNull()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved_);
        }
    }
    ScopedNoSessionBus(const ScopedNoSessionBus&) = delete;
    ScopedNoSessionBus& operator=(const ScopedNoSessionBus&) = delete;

private:
    QByteArray saved_;
};

// An id of the vault's form made of one repeated digit.
inline QString idOf(char digit) { return QString(32, QLatin1Char(digit)); }

} // namespace app::testing
