/*
 * Stands in for the biometric hardware and the key store so that a test can script each outcome
 * and hold a read open at will. The authenticator keeps a shared reference to every prompt it
 * hands out, which lets a test see later whether one was cancelled. The store's methods take one
 * mutex, and a held read waits on the condition variable until release() lowers the flag.
 */
#pragma once

// A biometric facility and a protected key store in memory, for driving the host's key store
// channel in process (the host's own tests and the application's, which talk to that channel).
#include "protected_key_store.h"

#include <QByteArray>
#include <QMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace host {

struct FakePrompt : BiometricPrompt {
    std::atomic<bool> cancelled = false;
    bool canUse() override { return true; }
    void cancel() override { cancelled = true; }
};

struct FakeAuthenticator : BiometricAuthenticator {
    std::atomic<bool> usable = true;
    std::mutex mutex;
    std::vector<std::shared_ptr<FakePrompt>> prompts;
    bool canUse() override { return usable; }
    std::optional<QString> type() override { return QStringLiteral("touchId"); }
    std::shared_ptr<BiometricPrompt> newPrompt(const QString&) override
    {
        const std::lock_guard lock(mutex);
        prompts.push_back(std::make_shared<FakePrompt>());
        return prompts.back();
    }
};

// Items in memory; a read of an existing item "prompts" and may be held until released.
struct FakeKeyStore : ProtectedKeyStore {
    std::mutex mutex;
    std::condition_variable released;
    bool holdReads = false;
    QMap<QString, QByteArray> items;
    // Unset, the answer follows the items. A set existsStatus wins even for an id that is not
    // stored, while readStatus and readBytes count only once the item was found.
    std::optional<KeyStoreStatus> existsStatus, readStatus;
    std::optional<QByteArray> readBytes;
    std::atomic<int> calls = 0;
    std::atomic<int> shownPrompts = 0;

    KeyStoreStatus add(const QString& id, const app::SecureBytes& key) override
    {
        const std::lock_guard lock(mutex);
        ++calls;
        if (items.contains(id)) {
            return KeyStoreStatus::duplicateItem;
        }
        items.insert(id, key.view().toByteArray());
        return KeyStoreStatus::success;
    }
    KeyStoreStatus exists(const QString& id) override
    {
        const std::lock_guard lock(mutex);
        ++calls;
        return existsStatus.value_or(items.contains(id) ? KeyStoreStatus::success : KeyStoreStatus::itemNotFound);
    }
    KeyStoreStatus read(const QString& id, BiometricPrompt&, app::SecureBytes& key) override
    {
        std::unique_lock lock(mutex);
        ++calls;
        if (!items.contains(id)) {
            return KeyStoreStatus::itemNotFound;
        }
        ++shownPrompts;
        // The wait gives up the mutex, so exists() and the others still run while a read is held.
        released.wait(lock, [this] { return !holdReads; });
        // The bytes are handed over even when readStatus then reports a failure.
        key = app::SecureBytes(readBytes.value_or(items.value(id)));
        return readStatus.value_or(KeyStoreStatus::success);
    }
    KeyStoreStatus remove(const QString& id) override
    {
        const std::lock_guard lock(mutex);
        ++calls;
        return items.remove(id) > 0 ? KeyStoreStatus::success : KeyStoreStatus::itemNotFound;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            holdReads = false;
        }
        // Notified after the inner scope has dropped the mutex, so a woken read can take it at
        // once.
        released.notify_all();
    }
};

} // namespace host
