#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/vault_key_scheme.h"

#include <QByteArray>

#include <deque>
#include <memory>

namespace app::testing {

// A random source that hands out queued bytes first (fixed salts, nonces, ids of known-answer
// tests) and a repeating counter pattern after them.
class ScriptedRandom {
public:
    void queue(const QByteArray& bytes) { queued_.insert(queued_.end(), bytes.begin(), bytes.end()); }
    [[nodiscard]] detail::VaultRandomSource source()
    {
        return [this](std::uint8_t* data, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) {
                if (!queued_.empty()) {
                    data[i] = static_cast<std::uint8_t>(queued_.front());
                    queued_.pop_front();
                } else {
                    data[i] = counter_++;
                }
            }
        };
    }

private:
    std::deque<char> queued_;
    std::uint8_t counter_ = 1;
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

#include "account_owner/fake_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/manifest_records.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "support/test_support.h"

namespace app::testing {

// A vault folder, an in-memory keyring and a clock the test moves.
struct VaultWorld {
    TempFolder folder;
    FakeSecureKeyStore keys;
    std::shared_ptr<KeychainVaultSecretStore> secrets = std::make_shared<KeychainVaultSecretStore>(keys);
    DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, false);

    [[nodiscard]] QString root() const { return folder.path() + QStringLiteral("/vault"); }
    std::unique_ptr<VaultRepository> repository()
    {
        return std::make_unique<VaultRepository>(root(), VaultRepository::Dependencies{secrets, [this] { return now; }, {}});
    }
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
