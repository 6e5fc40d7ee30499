#pragma once

#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "support/secure_text.h"

#include <QCoroTimer>
#include <QMap>

#include <chrono>
#include <functional>

namespace app::testing {

// A keyring in memory that answers on a later turn of the event loop, as the real one does, and
// fails or lies on request. Items are kept as texts, as the keyring keeps them.
class FakeSecureKeyStore : public SecureKeyStore {
public:
    QMap<QString, QString> items;
    bool failReads = false;
    // Reads fail as they do with no keyring at all (no session bus, no Secret Service).
    bool missing = false;
    bool failWrites = false;
    bool failRemoves = false;
    // What a read of the key gives instead of the stored value.
    QMap<QString, std::optional<QString>> readOverrides;
    // How long a read takes, as when the system asks the user for the keyring's password.
    std::chrono::milliseconds readDelay{0};
    // When set, the next read waits until the test completes it; `heldReads` counts those waiting.
    std::shared_ptr<Completer<bool>> readGate;
    int heldReads = 0;
    QStringList log;

    QCoro::Task<std::optional<SecureBytes>> read(QString key) override
    {
        co_await QCoro::sleepFor(readDelay);
        if (const std::shared_ptr<Completer<bool>> gate = std::exchange(readGate, nullptr)) {
            ++heldReads;
            co_await *gate;
            --heldReads;
        }
        log.append(QStringLiteral("read ") + key);
        if (missing) {
            // What QtKeychain answers without a session bus.
            throw SecureKeyStoreUnavailable(QStringLiteral("Secure key store read failed: Could not connect to D-Bus"), 7);
        }
        fail(failReads, "read");
        std::optional<QString> text = items.contains(key) ? std::optional<QString>(items.value(key)) : std::nullopt;
        if (readOverrides.contains(key)) {
            text = readOverrides.value(key);
        }
        if (!text) {
            co_return std::nullopt;
        }
        co_return SecureBytes::fromUtf8(*text);
    }

    QCoro::Task<> write(QString key, SecureBytes value) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        log.append(QStringLiteral("write ") + key);
        fail(failWrites, "write");
        items.insert(key, textOf(value));
    }

    QCoro::Task<> remove(QString key) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        log.append(QStringLiteral("remove ") + key);
        fail(failRemoves, "remove");
        items.remove(key);
    }

private:
    static void fail(bool failing, const char* operation)
    {
        if (failing) {
            throw StateError(QStringLiteral("keyring locked (%1)").arg(QLatin1String(operation)));
        }
    }
};

} // namespace app::testing
