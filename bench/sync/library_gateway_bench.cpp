// The cloud library gateway end to end against the development server, for
// compare_library_gateway.sh:
//   publish ORIGIN KEY CA EMAIL PASSWORD FOLDER  imports every PDF of FOLDER into a fresh library
//                                                and publishes each one (row look-up, upload, insert)
//   list ORIGIN KEY CA EMAIL PASSWORD ROUNDS     lists the account's document rows, median of ROUNDS
//   pull ORIGIN KEY CA EMAIL PASSWORD -          the cloud library engine's first run on an empty
//                                                library: every document downloaded and imported
// Prints key=value lines: the owner's id, the seconds, the rows listed or documents pulled, and
// the pull's peak resident memory.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/sync/library_account_sync.h"
#include "palvex_pdf/sync/velmora_library_sync_service.h"
#include "support/run_task.h"
#include "peak_memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace app;

namespace {

QCoro::Task<> acceptAll(QString) { co_return; }

// One signed-in device of the account with a library of its own in a temporary folder.
struct Device {
    Device(const QStringList& args)
        : config(VelmoraAccountConfig::fromValues(args[2], args[3])), transport(args[4]),
          authStorage(QUrl(config.projectOrigin()), keyring), client(config, transport, authStorage), owners(keyring), guard(owners),
          repository(root.path(), acceptAll)
    {
        testing::run(client.auth().initialize());
        if (!testing::run(client.auth().signInWithPassword(args[5], args[6])).session) {
            std::fprintf(stderr, "sign-in failed\n");
            std::exit(1);
        }
        accounts = BackendVelmoraAccountService::create(client, config, guard, keyring);
        if (!testing::run(accounts->loadCurrentAccount())) {
            std::fprintf(stderr, "the account service took no account\n");
            std::exit(1);
        }
        QDir().mkpath(root.filePath(QStringLiteral("documents")));
        testing::run(repository.load());
        service.emplace(client, *accounts, repository, client.auth().currentUserId().value_or(QString()));
        std::printf("owner=%s\n", qPrintable(service->ownerId()));
    }

    VelmoraAccountConfig config;
    testing::FakeSecureKeyStore keyring;
    HttpsTransport transport;
    VelmoraSecureAuthStorage authStorage;
    BackendClient client;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> accounts;
    QTemporaryDir root;
    DocumentRepository repository;
    std::optional<VelmoraLibrarySyncService> service;
};

int publish(const QStringList& args)
{
    Device device(args);
    const QDir folder(args[7]);
    QStringList ids;
    for (const QString& name : folder.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
            return 1;
        }
        ids.append(testing::run(device.repository.importStream(singleChunk(file.readAll()), name)).id());
    }
    // The requests from here on are the publishing's (the script reads the server's log).
    std::printf("publish_start\n");
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    for (const QString& id : ids) {
        (void)testing::run(device.service->publishSavedDocument(id));
    }
    std::printf("documents=%lld\npublish_seconds=%.4f\n", static_cast<long long>(ids.size()), static_cast<double>(timer.nsecsElapsed()) / 1e9);
    return 0;
}

int list(const QStringList& args)
{
    Device device(args);
    const int rounds = std::max(1, args[7].toInt());
    std::vector<double> seconds;
    qsizetype rows = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        rows = testing::run(device.service->listDocuments()).size();
        seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("rows=%lld\nlist_seconds=%.4f\n", static_cast<long long>(rows), seconds[seconds.size() / 2]);
    return 0;
}

// The other devices are not part of the measure.
class SilentSignal final : public LibraryRealtimeSignal {
public:
    void start(std::function<void()>) override {}
    void stop() override {}
    QCoro::Task<> publish() override { co_return; }
};

int pull(const QStringList& args)
{
    Device device(args);
    const QString owner = device.service->ownerId();
    const auto engine = LibraryAccountSync::create(
        VelmoraLibraryCloudGateway(*device.service), owner,
        [&device, owner] { return device.client.auth().currentUserId() == owner; }, std::make_unique<SilentSignal>(), device.repository);
    QElapsedTimer timer;
    timer.start();
    testing::run(engine->start());
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (engine->lastError()) {
        std::fprintf(stderr, "the pull failed\n");
        return 1;
    }
    std::printf("documents=%lld\npull_seconds=%.4f\npeak_mib=%.1f\n", static_cast<long long>(device.repository.documents().size()), seconds,
                bench::peakResidentMiB());
    engine->dispose();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 8 && args[1] == QLatin1String("publish")) {
        return publish(args);
    }
    if (args.size() == 8 && args[1] == QLatin1String("list")) {
        return list(args);
    }
    if (args.size() == 8 && args[1] == QLatin1String("pull")) {
        return pull(args);
    }
    std::fprintf(stderr, "usage: library_gateway_bench publish|list|pull ORIGIN KEY CA_FILE EMAIL PASSWORD FOLDER|ROUNDS|-\n");
    return 2;
}
