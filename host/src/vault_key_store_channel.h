#pragma once

#include "protected_key_store.h"

#include <channels/method_channel.h>

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace host {

// The one-shot reply of a key read: the read and its time-out race for it, and only the first
// to take it answers; the other is dropped.
class OnceBiometricResult {
public:
    explicit OnceBiometricResult(channels::MethodResultPtr result) : result_(std::move(result)) {}
    // The reply, for the first caller only.
    channels::MethodResultPtr take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(result_, nullptr);
    }

private:
    std::mutex mutex_;
    channels::MethodResultPtr result_;
};

// Serves "pdf_velmora/vault_biometric_key_store": whether a biometric unlock is available, and
// the per-vault copy of the master key that such an unlock releases. On this build the facility
// is reported unavailable and nothing is stored (see UnavailableBiometricAuthenticator).
//
// Arguments are checked on the UI thread. "read" runs its blocking query on the global pool, so
// a pending prompt holds up nothing else; every other method runs in order on the store's own
// one-thread pool. Replies are posted to the UI thread, exactly one per call.
class HostVaultBiometricKeyStore : public QObject {
    Q_OBJECT
public:
    static constexpr char16_t channelName[] = u"pdf_velmora/vault_biometric_key_store";
    // Schedules the read's time-out and returns a way to cancel it.
    using TimeoutScheduler = std::function<std::function<void()>(std::function<void()> onTimeout)>;

    // The channel is created by the caller on the messenger and outlives the store; a call that
    // arrives after the store is gone is answered "biometric_unavailable".
    HostVaultBiometricKeyStore(channels::MethodChannel& channel, std::shared_ptr<BiometricAuthenticator> authenticator = {},
                               std::shared_ptr<ProtectedKeyStore> keys = {}, QObject* parent = nullptr);
    ~HostVaultBiometricKeyStore() override;

    // Tests: a time-out other than 20 seconds on a timer; observing the bytes of a read that
    // finished after its call was already answered (they are wiped first).
    void setTimeoutScheduler(TimeoutScheduler scheduler) { scheduleTimeout_ = std::move(scheduler); }
    void setDroppedKeyObserver(std::function<void(std::span<const std::uint8_t>)> observer) { droppedKeyObserver_ = std::move(observer); }

    static QString promptReason(const std::optional<QString>& languageCode);

private:
    void handle(const channels::MethodCall& call, const channels::MethodResultPtr& result);
    void readWithTimeout(const QString& vaultId, const std::optional<QString>& languageCode, const channels::MethodResultPtr& result);
    // An answer computed off the UI thread: an error code with its message, or a value.
    struct Answer {
        std::optional<QString> code;
        QString message;
        channels::EncodableValue value;
    };
    // Runs `work` on the store's queue and posts its answer to the UI thread.
    void runQueued(const channels::MethodResultPtr& result, std::function<Answer()> work);
    static void post(channels::MethodResultPtr result, Answer answer);

    std::shared_ptr<BiometricAuthenticator> authenticator_;
    std::shared_ptr<ProtectedKeyStore> keys_;
    QThreadPool queue_;
    TimeoutScheduler scheduleTimeout_;
    std::function<void(std::span<const std::uint8_t>)> droppedKeyObserver_;
};

} // namespace host
