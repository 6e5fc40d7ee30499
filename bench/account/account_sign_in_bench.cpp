// The account service's sign-in end to end against the development server, as a device that was
// signed out does it: the password derived (Argon2id and HKDF on a worker), the derived password
// sent, the session bound through the owner guard and the branch kept, then a verified access
// token (the user lookup every later operation starts with). Each round starts on a new transport,
// so its TLS connection is new, as each curl run's is. The keyring is an in-memory one: the peers
// keep nothing either. While each sign-in runs, a 1 ms timer on the UI thread records the longest
// gap between two of its ticks: the derivation must not stall the thread.
//
//   account_sign_in_bench ORIGIN KEY CA_FILE EMAIL PASSWORD ROUNDS
// prints "sign_in_seconds=… derive_seconds=… longest_ui_stall_ms=…" (seconds per round).
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

using namespace app;

namespace {

// One signed-out start of the application: its keyring, transport, client, owner guard and service.
struct Device {
    Device(const VelmoraAccountConfig& config, const QString& caFile)
        : transport(caFile), storage(QUrl(config.projectOrigin()), keyring), client(config, transport, storage), owners(keyring), guard(owners),
          service(BackendVelmoraAccountService::create(client, config, guard, keyring))
    {
        testing::run(client.auth().initialize());
    }

    testing::FakeSecureKeyStore keyring;
    HttpsTransport transport;
    VelmoraSecureAuthStorage storage;
    BackendClient client;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> service;
};

// The longest gap between two ticks of a 1 ms timer on this thread while it runs.
class StallWatch {
public:
    StallWatch()
    {
        ticks_.setTimerType(Qt::PreciseTimer);
        ticks_.setInterval(1);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            longestNs_ = std::max(longestNs_, since_.nsecsElapsed());
            since_.restart();
        });
        since_.start();
        ticks_.start();
    }
    [[nodiscard]] double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }

private:
    QTimer ticks_;
    QElapsedTimer since_;
    qint64 longestNs_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: account_sign_in_bench ORIGIN KEY CA_FILE EMAIL PASSWORD ROUNDS\n");
        return 2;
    }
    const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(args[1], args[2]);
    const QString& email = args[4];
    const QString& password = args[5];
    const int rounds = std::max(1, args[6].toInt());
    {
        // The account, made once through the service (the devserver confirms it at once).
        Device first(config, args[3]);
        if (testing::run(first.service->signUp(QStringLiteral("Bench"), email, password)).status != VelmoraSignUpStatus::signedIn) {
            std::fprintf(stderr, "sign-up did not sign in: is auto_confirm set for the address?\n");
            return 1;
        }
        testing::run(first.service->signOut());
    }

    double signInSeconds = 0;
    double stallMs = 0;
    for (int i = 0; i < rounds; ++i) {
        Device device(config, args[3]);
        QElapsedTimer timer;
        timer.start();
        {
            StallWatch watch;
            (void)testing::run(device.service->signIn(email, password));
            (void)testing::run(device.service->verifiedAccessToken());
            stallMs = std::max(stallMs, watch.longestMs());
        }
        signInSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9 / rounds;
        testing::run(device.service->signOut());
    }

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        VelmoraPasswordMaterial material = testing::run(VelmoraPasswordDerivation::derive(email, password, config.projectOrigin()));
        material.destroy();
    }
    const double deriveSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9 / rounds;
    std::printf("sign_in_seconds=%.4f derive_seconds=%.4f longest_ui_stall_ms=%.2f\n", signInSeconds, deriveSeconds, stallMs);
    return 0;
}
