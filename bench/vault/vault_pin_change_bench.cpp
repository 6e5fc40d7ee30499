// Changes a vault's PIN end to end on the session's keyring, over and over: the preparation (the
// current PIN's key derived and checked, the new record derived, the pending slot written and read
// back) and the commit (the device slot written and read back, the pending slot deleted and
// checked). Also derives one PIN key alone; prints seconds per step. compare_pin_change.sh runs it
// inside a keyring of its own beside two openssl PBKDF2 runs of the same parameters.
#include "support/run_task.h"
#include "vault/secure_pin.h"

#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_key_scheme.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <utility>

namespace {

double secondsSince(const QElapsedTimer& timer, int rounds) { return static_cast<double>(timer.nsecsElapsed()) / 1e9 / rounds; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vault_pin_change_bench <work folder>\n");
        return 2;
    }
    // The vault's slots are the application's own: never touch the keyring of a real session.
    if (qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
        std::fprintf(stderr, "run inside scripts/with-session-keyring\n");
        return 2;
    }
    app::KeychainVaultSecretStore secrets;
    app::testing::run(secrets.remove());
    app::testing::run(secrets.deletePendingPinChange());
    app::VaultRepository vault(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/vault"));
    QString current = QStringLiteral("246810");
    QString next = QStringLiteral("135791");
    app::testing::run(vault.createPin(app::testing::securePin(current)));

    const auto always = [] { return true; };
    constexpr int rounds = 6;
    double prepareSeconds = 0;
    double commitSeconds = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const app::VaultPreparedPinChange prepared = app::testing::run(vault.preparePinChange(app::testing::securePin(current), always, app::testing::securePin(next)));
        prepareSeconds += secondsSince(timer, rounds);
        timer.restart();
        app::testing::run(vault.commitPinChange(prepared, always));
        commitSeconds += secondsSince(timer, rounds);
        std::swap(current, next);
    }

    app::detail::DeviceRecord record;
    record.salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    record.pepper = app::SecureBytes(QByteArray(32, 'p'));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        (void)app::testing::run(app::detail::VaultKeyScheme::derivePinKey(app::testing::securePin(current), record));
    }
    const double deriveSeconds = secondsSince(timer, rounds);
    std::printf("pin_change_seconds=%.4f prepare_seconds=%.4f commit_seconds=%.4f derive_seconds=%.4f\n", prepareSeconds + commitSeconds,
                prepareSeconds, commitSeconds, deriveSeconds);
    app::testing::run(secrets.remove());
    return 0;
}
