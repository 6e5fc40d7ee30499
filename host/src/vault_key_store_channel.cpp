/*
 * Answers biometric key-store calls that arrive on a method channel. handle() checks a call's
 * arguments on the spot, then gives the store work to a worker as a function returning an Answer,
 * which post() carries back to the UI thread. Key reads take another path: readWithTimeout() sets
 * a timer and a worker against each other over one shared reply, and whichever takes it first
 * answers. Workers hold their own shared pointers to the authenticator, prompt and key store
 * instead of using the object, so a read may outlive it.
 */
#include "vault_key_store_channel.h"

#include "off_thread.h"

#include <channels/method_table.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <openssl/crypto.h>

namespace host {

namespace {

const QString unavailableAfterRelease = QStringLiteral("Touch ID no está disponible.");

// Compares against plain ASCII ranges, because QChar's own digit test would also accept digits of
// other scripts. An upper-case "A" or a 31-character text fails.
bool isVaultId(const QString& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// Throws while the call is still being dispatched, so a malformed id queues no work.
QString checkedVaultId(const channels::MethodArguments& arguments)
{
    QString id = arguments.string(u"vaultId");
    if (!isVaultId(id)) {
        throw channels::InvalidArgumentsException("vaultId is not 32 lower-case hex digits");
    }
    return id;
}


} // namespace

HostVaultBiometricKeyStore::HostVaultBiometricKeyStore(channels::MethodChannel& channel, std::shared_ptr<BiometricAuthenticator> authenticator,
                                                       std::shared_ptr<ProtectedKeyStore> keys, QObject* parent)
    : QObject(parent),
      authenticator_(authenticator ? std::move(authenticator) : std::make_shared<UnavailableBiometricAuthenticator>()),
      keys_(keys ? std::move(keys) : std::make_shared<EmptyProtectedKeyStore>())
{
    // One thread makes queued calls run in arrival order: an "isEnabled" sent after "enable" sees
    // the result of that "enable".
    queue_.setMaxThreadCount(1);
    scheduleTimeout_ = [this](std::function<void()> onTimeout) -> std::function<void()> {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        // The timer is also the connection's context object, so deleting it, alone or with the
        // store that is its parent, drops the callback.
        connect(timer, &QTimer::timeout, timer, [timer, onTimeout] {
            onTimeout();
            timer->deleteLater();
        });
        timer->start(20'000);
        // The cancel function may run after the timer has fired and deleted itself, or after the
        // store took it along; the QPointer is null by then and cancelling does nothing.
        QPointer<QTimer> guarded(timer);
        // The read finishes on a worker; the timer is stopped on the UI thread.
        return [guarded] {
            onGuiThread([guarded] {
                if (guarded) {
                    guarded->stop();
                    guarded->deleteLater();
                }
            });
        };
    };
    // The channel keeps this handler after the store is destroyed, hence the guarded pointer
    // instead of a bare this.
    channel.setMethodCallHandler([self = QPointer<HostVaultBiometricKeyStore>(this)](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
        if (!self) {
            result->error(QStringLiteral("biometric_unavailable"), unavailableAfterRelease);
            return;
        }
        self->handle(call, result);
    });
}

// Waits for the store's own queue only. Reads run elsewhere and capture nothing that belongs to
// this object, so they need no waiting here.
HostVaultBiometricKeyStore::~HostVaultBiometricKeyStore() { queue_.waitForDone(); }

// Matches the exact codes "en" and "pt"; no code, or a longer one such as "en-US", gets the
// Spanish text.
QString HostVaultBiometricKeyStore::promptReason(const std::optional<QString>& languageCode)
{
    if (languageCode == QStringLiteral("en")) {
        return QStringLiteral("Unlock your PDF VELMORA Vault");
    }
    if (languageCode == QStringLiteral("pt")) {
        return QStringLiteral("Desbloqueie seu Cofre do PDF VELMORA");
    }
    return QStringLiteral("Desbloqueá tu Bóveda de PDF VELMORA");
}

// A set code makes the reply an error; without one it is a success, so a default Answer{} means
// success with an empty value.
void HostVaultBiometricKeyStore::post(channels::MethodResultPtr result, Answer answer)
{
    onGuiThread([result = std::move(result), answer = std::move(answer)] {
        if (answer.code) {
            result->error(*answer.code, answer.message);
        } else {
            result->success(answer.value);
        }
    });
}

void HostVaultBiometricKeyStore::runQueued(const channels::MethodResultPtr& result, std::function<Answer()> work)
{
    runOffThread(
        [result, work = std::move(work)]() -> GuiContinuation {
            post(result, work());
            // The reply is already posted, so no continuation is left for the UI thread.
            return {};
        },
        &queue_);
}

// The handlers use this just to queue work; what runs later on the worker captures the shared
// pointers copied here.
void HostVaultBiometricKeyStore::handle(const channels::MethodCall& call, const channels::MethodResultPtr& result)
{
    channels::MethodTable table(QStringLiteral("Datos de Bóveda no válidos."));
    const std::shared_ptr<BiometricAuthenticator> authenticator = authenticator_;
    const std::shared_ptr<ProtectedKeyStore> keys = keys_;
    table.on(QStringLiteral("isAvailable"), [this, authenticator](const channels::MethodCall&, const channels::MethodResultPtr& r) {
        runQueued(r, [authenticator] { return Answer{std::nullopt, {}, channels::EncodableValue(authenticator->canUse())}; });
    });
    table.on(QStringLiteral("type"), [this, authenticator](const channels::MethodCall&, const channels::MethodResultPtr& r) {
        runQueued(r, [authenticator] {
            const std::optional<QString> type = authenticator->canUse() ? authenticator->type() : std::nullopt;
            return Answer{std::nullopt, {}, type ? channels::EncodableValue(*type) : channels::EncodableValue()};
        });
    });
    // Every other status, including a failed lookup, is reported as false and not as an error.
    table.on(QStringLiteral("isEnabled"), [this, keys](const channels::MethodCall& c, const channels::MethodResultPtr& r) {
        const QString vaultId = checkedVaultId(channels::MethodArguments(c.arguments));
        runQueued(r, [keys, vaultId] {
            const KeyStoreStatus status = keys->exists(vaultId);
            // An item that needs a prompt to be read exists all the same.
            return Answer{std::nullopt, {}, channels::EncodableValue(status == KeyStoreStatus::success || status == KeyStoreStatus::interactionNotAllowed)};
        });
    });
    table.on(QStringLiteral("enable"), [this, authenticator, keys](const channels::MethodCall& c, const channels::MethodResultPtr& r) {
        const channels::MethodArguments arguments(c.arguments);
        const QString vaultId = checkedVaultId(arguments);
        channels::Uint8List bytes = arguments.bytes(u"key");
        // std::function needs a copyable closure; through the shared pointer all its copies refer
        // to one buffer, so a single wipe clears it for each of them.
        auto key = std::make_shared<app::SecureBytes>(bytes.data(), bytes.size());
        // Wiped before the length check, so a key of the wrong size is cleared from this list too.
        app::SecureBytes::wipe(bytes);
        if (key->size() != 32) {
            throw channels::InvalidArgumentsException("key is not 32 bytes");
        }
        runQueued(r, [authenticator, keys, vaultId, key] {
            if (!authenticator->canUse()) {
                return Answer{QStringLiteral("biometric_unavailable"), QStringLiteral("Configurá Touch ID en este equipo para activarlo."), {}};
            }
            const KeyStoreStatus status = keys->add(vaultId, *key);
            // The store has had its chance to take the key, so the buffer is cleared whatever the
            // status was.
            key->wipe();
            switch (status) {
            case KeyStoreStatus::success:
                return Answer{};
            case KeyStoreStatus::protectionUnavailable:
                return Answer{QStringLiteral("biometric_unavailable"), QStringLiteral("No se pudo proteger la clave con Touch ID."), {}};
            case KeyStoreStatus::duplicateItem:
                return Answer{QStringLiteral("biometric_already_enabled"), QStringLiteral("Touch ID ya está activado para esta Bóveda."), {}};
            default:
                return Answer{QStringLiteral("biometric_store_failed"), QStringLiteral("No se pudo activar Touch ID. Podés seguir usando el PIN."), {}};
            }
        });
    });
    table.on(QStringLiteral("disable"), [this, keys](const channels::MethodCall& c, const channels::MethodResultPtr& r) {
        const QString vaultId = checkedVaultId(channels::MethodArguments(c.arguments));
        runQueued(r, [keys, vaultId] {
            const KeyStoreStatus status = keys->remove(vaultId);
            // Removing a key that is not there counts as success, so "disable" can be repeated.
            if (status == KeyStoreStatus::success || status == KeyStoreStatus::itemNotFound) {
                return Answer{};
            }
            return Answer{QStringLiteral("biometric_remove_failed"), QStringLiteral("No se pudo desactivar Touch ID en este equipo."), {}};
        });
    });
    table.on(QStringLiteral("read"), [this](const channels::MethodCall& c, const channels::MethodResultPtr& r) {
        const channels::MethodArguments arguments(c.arguments);
        const QString vaultId = checkedVaultId(arguments);
        std::optional<QString> language;
        // A missing language or one that is not text is no error: the prompt falls back to its
        // default language.
        if (const channels::EncodableValue* code = arguments.value(u"languageCode"); code != nullptr && code->asString() != nullptr) {
            language = *code->asString();
        }
        readWithTimeout(vaultId, language, r);
    });
    table.dispatch(call, result);
}

void HostVaultBiometricKeyStore::readWithTimeout(const QString& vaultId, const std::optional<QString>& languageCode, const channels::MethodResultPtr& result)
{
    const std::shared_ptr<BiometricPrompt> prompt = authenticator_->newPrompt(promptReason(languageCode));
    const auto once = std::make_shared<OnceBiometricResult>(result);
    // The timer starts before the worker does, so time spent waiting for a free pool thread counts
    // towards the limit.
    const std::function<void()> cancelTimeout = scheduleTimeout_([once, prompt] {
        // The reply is taken before the prompt is cancelled. Cancelling may end the blocked read,
        // which could otherwise answer first with "biometric_cancelled" instead of the time-out.
        if (channels::MethodResultPtr reply = once->take()) {
            post(std::move(reply), Answer{QStringLiteral("biometric_timeout"), QStringLiteral("Touch ID tardó demasiado. Entrá con tu PIN."), {}});
        }
        prompt->cancel();
    });
    const std::shared_ptr<ProtectedKeyStore> keys = keys_;
    const auto dropped = droppedKeyObserver_;
    runOffThread([once, prompt, keys, vaultId, cancelTimeout, dropped]() -> GuiContinuation {
        // With no usable prompt the key store is not asked at all; the timer and prompt are still
        // released before answering.
        if (!prompt->canUse()) {
            cancelTimeout();
            prompt->cancel();
            if (channels::MethodResultPtr reply = once->take()) {
                post(std::move(reply), Answer{QStringLiteral("biometric_unavailable"), QStringLiteral("Touch ID no está disponible. Entrá con tu PIN."), {}});
            }
            return {};
        }
        app::SecureBytes key;
        const KeyStoreStatus status = keys->read(vaultId, *prompt, key);
        // This merely posts the stop to the UI thread, so the timer can still fire in between; the
        // shared reply settles that race.
        cancelTimeout();
        prompt->cancel();
        Answer answer;
        // A successful read must also yield 32 bytes: 16 bytes, say, end in
        // "biometric_read_failed" below.
        if (status == KeyStoreStatus::success && key.size() == 32) {
            answer.value = channels::EncodableValue(channels::Uint8List(key.data(), key.data() + key.size()));
        } else if (status == KeyStoreStatus::success) {
            answer = Answer{QStringLiteral("biometric_read_failed"), QStringLiteral("No se pudo leer la clave protegida. Entrá con tu PIN."), {}};
        } else if (status == KeyStoreStatus::itemNotFound) {
            // No stored key is a success with an empty value, which lets the caller tell it from a
            // failed read.
            answer = Answer{};
        } else if (status == KeyStoreStatus::authenticationFailed || status == KeyStoreStatus::userCancelled) {
            answer = Answer{QStringLiteral("biometric_cancelled"), QStringLiteral("Touch ID se canceló. Podés entrar con tu PIN."), {}};
        } else {
            answer = Answer{QStringLiteral("biometric_read_failed"), QStringLiteral("Touch ID no pudo abrir la Bóveda. Entrá con tu PIN."), {}};
        }
        if (channels::MethodResultPtr reply = once->take()) {
            post(std::move(reply), std::move(answer));
        } else if (!key.empty()) {
            // The call was already answered (time-out): the late key must not linger in memory.
            OPENSSL_cleanse(key.data(), key.size());
            // The span keeps its length after the cleanse, so the observer can check that the
            // bytes were overwritten.
            if (dropped) {
                dropped(key.span());
            }
        }
        return {};
    });
}

std::shared_ptr<BiometricPrompt> UnavailableBiometricAuthenticator::newPrompt(const QString&)
{
    // canUse() returning false sends a read down the "biometric_unavailable" path. cancel() is
    // still called there, so it has to exist and do nothing.
    struct NoPrompt : BiometricPrompt {
        bool canUse() override { return false; }
        void cancel() override {}
    };
    return std::make_shared<NoPrompt>();
}

} // namespace host
