// The WebDAV vault synchronisation through the run's Apache mod_dav, for compare_dav_sync.sh to set
// beside curl on the same server in the same run. FILES is the user's file root on disk (the
// peer's folder), where the program lays bundles as other devices' uploads would have left them;
// WORK a local folder for the devices.
//
//   dav_vault_sync_bench listed URL LOGIN USER PASSWORD CA FILES WORK ROUNDS
//       A vault whose folder lists 200 bundles, every one merged before (in "seen"), the last
//       its own. "steady": the folder is closed to the server's writes, so the run's pruning is
//       refused at its first delete and every round lists the same 200. "pruning": the 199 others
//       are laid back before each round, and the run deletes all but the newest. Prints the
//       median ms of each ("steady_ms", "pruning_ms"), "entries", "pruned" (per pruning round)
//       and "remote" (the folder below the file root), and leaves the folder at 200.
//   dav_vault_sync_bench pull URL LOGIN USER PASSWORD CA FILES WORK ROUNDS
//       A first device stores one bundle of just under 96 MiB (four documents); each round a
//       new device of the vault restores from it. Prints the median seconds of the pull
//       ("pull_s": listing, download, check, merge, up to the state write after the merge) and
//       of the whole run ("run_s": then the export and the upload of its own bundle), the resident
//       memory before a round and its highest peak ("rss_before_mib", "peak_mib"),
//       "bundle_bytes" and "remote" (the bundle below the file root).
#include "../engine_images/process_memory.h"
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "palvex_pdf/vault_sync/dav_vault_sync_state.h"
#include "palvex_pdf/vault_sync/nextcloud_dav_client.h"
#include "palvex_pdf/vault_sync/vault_sync_service.h"
#include "support/run_task.h"
#include "vault/secure_pin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace app;

namespace {

const QString pin = QStringLiteral("123456");
constexpr int listedBundles = 200;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "dav_vault_sync_bench: %s\n", qPrintable(what));
    std::exit(1);
}

// A device of the vault: its folder, keyring, vault and "vault-sync" folder.
struct Device {
    explicit Device(const QString& folder)
        : root(folder), vault(std::make_unique<VaultRepository>(folder + QStringLiteral("/vault"),
                                                                VaultRepository::Dependencies{std::make_shared<KeychainVaultSecretStore>(keys), {}, {}}))
    {
    }
    [[nodiscard]] QString stateDirectory() const { return root + QStringLiteral("/vault-sync"); }

    QString root;
    testing::FakeSecureKeyStore keys;
    std::unique_ptr<VaultRepository> vault;
};

// The account, its client and where its files lie on disk.
struct Cloud {
    explicit Cloud(const QStringList& args)
        : account(args[2], args[3], args[4], args[5]),
          client({args[2], args[3], args[4], args[5]}, std::make_unique<HttpsTransport>(args[6])), files(args[7])
    {
    }
    VaultSyncReport sync(Device& device, DurableFile::Hooks hooks = {})
    {
        VaultSyncService service(*device.vault, client, account, device.stateDirectory());
        service.setStateWriteHooks(std::move(hooks));
        return testing::run(service.sync());
    }
    [[nodiscard]] static QString remoteOf(const Device& device) { return QStringLiteral(".pdfvelmora-vault-v1/%1/snapshots").arg(device.vault->vaultId()); }
    [[nodiscard]] QString onDisk(const Device& device) const { return files + QLatin1Char('/') + remoteOf(device); }

    NextcloudAccount account;
    NextcloudDavClient client;
    QString files;
};

void importRandom(VaultRepository& vault, qsizetype size, int number)
{
    QByteArray bytes(size, Qt::Uninitialized);
    fillSecureRandom(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
    std::copy_n("%PDF-", 5, bytes.data());
    (void)testing::run(vault.importPdfBytes(SecureBytes(QByteArrayView(bytes)), std::nullopt, QStringLiteral("doc-%1.pdf").arg(number)));
}

// Makes a file of the server's folder look as the server itself would have stored it an hour
// ago: owned like the folder, and old enough that the server's tags for it are strong.
void ageFile(const QString& path, const struct stat& folder)
{
    const QByteArray native = QFile::encodeName(path);
    const timespec earlier{::time(nullptr) - 3600, 0};
    const timespec times[2] = {earlier, earlier};
    if (::chown(native.constData(), folder.st_uid, folder.st_gid) != 0 || ::utimensat(AT_FDCWD, native.constData(), times, 0) != 0) {
        fail(QStringLiteral("cannot lay ") + path);
    }
}

std::vector<QByteArray> fillerBundles(int count)
{
    std::vector<QByteArray> bundles;
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(4096, Qt::Uninitialized);
        fillSecureRandom(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
        bundles.push_back(bytes);
    }
    return bundles;
}

int listed(const QStringList& args)
{
    Cloud cloud(args);
    Device device(args[8] + QStringLiteral("/listed"));
    testing::run(device.vault->createPin(testing::securePin(pin)));
    importRandom(*device.vault, 65536, 1);
    if (!cloud.sync(device).uploaded) {
        fail(QStringLiteral("the first run stored nothing"));
    }
    const QString folder = cloud.onDisk(device);
    detail::DavVaultSyncState state{device.vault->vaultId(), cloud.account.comparableInstanceUrl(), cloud.account.userId(), {}};
    const QStringList own = QDir(folder).entryList(QDir::Files);
    state.seen.insert(own.first().chopped(5));
    const std::vector<QByteArray> others = fillerBundles(listedBundles - 1);
    for (const QByteArray& bytes : others) {
        state.seen.insert(Sha256::hexOf(bytes));
    }
    struct stat owner {};
    (void)::stat(QFile::encodeName(folder).constData(), &owner);
    const auto layAll = [&] {
        for (const QByteArray& bytes : others) {
            const QString path = folder + QLatin1Char('/') + Sha256::hexOf(bytes) + QStringLiteral(".aead");
            if (!QFile::exists(path)) {
                DurableFile::createExclusive(path, bytes, DurableFile::Flush::no);
                ageFile(path, owner);
            }
        }
        ageFile(folder + QLatin1Char('/') + own.first(), owner);
        testing::run(state.write(device.stateDirectory()));
    };
    const auto timedRun = [&] {
        QElapsedTimer timer;
        timer.start();
        const VaultSyncReport report = cloud.sync(device);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (report != VaultSyncReport{0, false}) {
            fail(QStringLiteral("a listed run pulled or stored a bundle"));
        }
        return ms;
    };

    const int rounds = args[9].toInt();
    std::vector<double> pruning;
    qsizetype pruned = 0;
    for (int round = 0; round < rounds; ++round) {
        layAll();
        pruning.push_back(timedRun());
        pruned = listedBundles - QDir(folder).entryList(QDir::Files).size();
    }
    layAll();
    // Closed to the server's writes (it runs as another user), so that the run's first delete is
    // refused and the listing stays at 200.
    (void)::chmod(QFile::encodeName(folder).constData(), 0555);
    std::vector<double> steady;
    for (int round = 0; round < rounds; ++round) {
        steady.push_back(timedRun());
    }
    (void)::chmod(QFile::encodeName(folder).constData(), owner.st_mode & 07777);
    const qsizetype entries = QDir(folder).entryList(QDir::Files).size();
    if (entries != listedBundles) {
        fail(QStringLiteral("the steady runs changed the folder"));
    }
    cloud.client.close();
    std::printf("steady_ms %.2f\npruning_ms %.2f\nentries %lld\npruned %lld\nremote %s\n", median(steady), median(pruning), static_cast<long long>(entries),
                static_cast<long long>(pruned), qPrintable(Cloud::remoteOf(device)));
    return 0;
}

// The high-water mark of resident memory starts again from what is resident now.
void resetPeak()
{
    (void)malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

int pull(const QStringList& args)
{
    Cloud cloud(args);
    Device first(args[8] + QStringLiteral("/first"));
    testing::run(first.vault->createPin(testing::securePin(pin)));
    // Four documents (the vault's limit is 30 MiB each) that make a bundle of just under 96 MiB.
    const qsizetype each = (VaultSnapshotBundle::maximumBytes - 65536) / 4;
    for (int i = 1; i <= 4; ++i) {
        importRandom(*first.vault, each, i);
    }
    (void)cloud.sync(first);
    const QString folder = cloud.onDisk(first);
    const QString bundle = QDir(folder).entryList(QDir::Files).first();
    struct stat owner {};
    (void)::stat(QFile::encodeName(folder).constData(), &owner);
    ageFile(folder + QLatin1Char('/') + bundle, owner);

    std::vector<double> pulls;
    std::vector<double> runs;
    double before = 0;
    double peak = 0;
    for (int round = 1; round <= args[9].toInt(); ++round) {
        Device device(args[8] + QStringLiteral("/device-%1").arg(round));
        device.keys.items = first.keys.items;
        if (testing::run(device.vault->unlock(testing::securePin(pin))).status != VaultUnlockStatus::success) {
            fail(QStringLiteral("a new device could not open the vault"));
        }
        resetPeak();
        before = std::max(before, bench::residentMiB());
        QElapsedTimer timer;
        std::optional<double> pulled;
        DurableFile::Hooks hooks;
        hooks.beforeCommit = [&] {
            if (!pulled) {
                pulled = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            }
        };
        timer.start();
        const VaultSyncReport report = cloud.sync(device, std::move(hooks));
        runs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        peak = std::max(peak, bench::peakResidentMiB());
        if (report.downloaded != 1 || !pulled) {
            fail(QStringLiteral("the new device pulled nothing"));
        }
        pulls.push_back(*pulled);
        // Its own bundle goes, so that the next device lists only the first one's.
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            if (name != bundle) {
                posix::removeFile(folder + QLatin1Char('/') + name);
            }
        }
        device.vault.reset();
        removeTree(device.root);
    }
    cloud.client.close();
    std::printf("pull_s %.3f\nrun_s %.3f\nrss_before_mib %.1f\npeak_mib %.1f\nbundle_bytes %lld\nremote %s/%s\n", median(pulls), median(runs), before, peak,
                static_cast<long long>(QFileInfo(folder + QLatin1Char('/') + bundle).size()), qPrintable(Cloud::remoteOf(first)), qPrintable(bundle));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The steady rounds' refused delete is expected; its warning is no result.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.vault_sync.dav.warning=false"));
    const QStringList args = QCoreApplication::arguments();
    try {
        if (args.size() == 10 && args[1] == QLatin1String("listed")) {
            return listed(args);
        }
        if (args.size() == 10 && args[1] == QLatin1String("pull")) {
            return pull(args);
        }
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
    }
    std::fprintf(stderr, "usage: dav_vault_sync_bench listed|pull URL LOGIN USER PASSWORD CA FILES WORK ROUNDS\n");
    return 2;
}
