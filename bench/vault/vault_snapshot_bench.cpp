// The snapshot formats and the account's snapshot store, for compare_snapshots.sh to set beside
// plain tools in the same run:
//
//   vault_snapshot_bench create FILE
//       A descriptor over 256 MiB of sealed objects (the largest a descriptor takes), the median
//       of three rounds; the same bytes are written to FILE for sha256sum. Prints
//       "create_seconds=<s> bytes=<n> parts=<n>".
//   vault_snapshot_bench bundle
//       A bundle of three objects filling its 96 MiB bound written and read back, the median of
//       three rounds each, with this process's resident memory once the objects exist and its peak
//       after. Prints "input_bytes=<n> encode_seconds=<s> decode_seconds=<s> rss_input_kib=<n>
//       peak_after_kib=<n>".
//   vault_snapshot_bench download ORIGIN KEY CA_FILE EMAIL PASSWORD FILE ROUNDS
//       FILE (at most 40 MiB) uploaded as a part of a vault of the account and downloaded ROUNDS
//       times through the store (bounded, checked against its name). Prints "path=<object path>",
//       "download_mbps=<median MB/s>", "rss_before_kib=<n>" and "peak_after_kib=<n>".
#include "../engine_images/process_memory.h"
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"
#include "palvex_pdf/vault_sync/vault_snapshot_v2.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <vector>

using namespace app;

namespace {

// This process's resident memory now and its peak so far, in KiB.
long residentKib() { return std::lround(::bench::residentMiB() * 1024); }
long peakKib() { return std::lround(::bench::peakResidentMiB() * 1024); }

double medianSeconds(int rounds, const std::function<void()>& work)
{
    std::vector<double> seconds;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

QByteArray sealedRandom(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    fillSecureRandom(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
    std::copy_n("PVV1", 4, bytes.data());
    return bytes;
}

QString documentPath(int i) { return QStringLiteral("documents/%1.pdf.aead").arg(i, 32, 16, QLatin1Char('0')); }

int create(const QString& file)
{
    // 1 MiB of manifest, six documents of one part each and one of 15 MiB: 256 MiB in all.
    VaultObjectMap objects;
    objects.put({vault_objects::manifestPath, sealedRandom(1 << 20)});
    for (int i = 0; i < 6; ++i) {
        objects.put({documentPath(i), sealedRandom(VaultSnapshotV2::partBytes)});
    }
    objects.put({documentPath(6), sealedRandom(15 << 20)});
    QFile out(file);
    qint64 total = 0;
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    for (const VaultSealedObject& object : objects) {
        out.write(object.bytes);
        total += object.bytes.size();
    }
    out.close();
    std::size_t parts = 0;
    const double seconds = medianSeconds(3, [&] { parts = VaultSnapshotV2::create(objects).parts().size(); });
    std::printf("create_seconds=%.4f bytes=%lld parts=%zu\n", seconds, static_cast<long long>(total), parts);
    return 0;
}

int bundle()
{
    // Three objects that fill the bound with their entry headers.
    constexpr qsizetype each = (VaultSnapshotBundle::maximumBytes - 9) / 3 - 10 - 64;
    VaultObjectMap objects;
    objects.put({vault_objects::manifestPath, sealedRandom(each)});
    objects.put({documentPath(0), sealedRandom(each)});
    objects.put({documentPath(1), sealedRandom(each)});
    const long rssInput = residentKib();
    QByteArray encoded;
    // The previous round's bundle goes first, so that only one is ever held.
    const double encodeSeconds = medianSeconds(3, [&] {
        encoded.clear();
        encoded = VaultSnapshotBundle::encode(objects);
    });
    std::size_t read = 0;
    const double decodeSeconds = medianSeconds(3, [&] { read = VaultSnapshotBundle::decode(encoded).size(); });
    const long peak = peakKib();
    const qsizetype bundleBytes = encoded.size();
    // The floor of writing: the same bytes copied once into a fresh buffer of the bundle's size.
    const double copySeconds = medianSeconds(3, [&] {
        encoded.clear();
        encoded = QByteArray(VaultSnapshotBundle::maximumBytes, Qt::Uninitialized);
        qsizetype at = 0;
        for (const VaultSealedObject& object : objects) {
            std::memcpy(encoded.data() + at, object.bytes.constData(), static_cast<std::size_t>(object.bytes.size()));
            at += object.bytes.size();
        }
    });
    if (read != objects.size()) {
        std::fprintf(stderr, "the bundle read back %zu objects\n", read);
        return 1;
    }
    std::printf("input_bytes=%lld bundle_bytes=%lld encode_seconds=%.4f copy_seconds=%.4f decode_seconds=%.6f rss_input_kib=%ld peak_after_kib=%ld\n",
                static_cast<long long>(3 * each), static_cast<long long>(bundleBytes), encodeSeconds, copySeconds, decodeSeconds, rssInput, peak);
    return 0;
}

int download(const QStringList& args)
{
    const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(args[2], args[3]);
    QFile file(args[7]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[7]));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const int rounds = std::max(1, args[8].toInt());
    testing::FakeSecureKeyStore keyring;
    HttpsTransport transport(args[4]);
    VelmoraSecureAuthStorage authStorage(QUrl(config.projectOrigin()), keyring);
    BackendClient client(config, transport, authStorage);
    SecureLibraryOwnerStore owners(keyring);
    LibraryOwnerGuard guard(owners);
    testing::run(client.auth().initialize());
    if (!testing::run(client.auth().signInWithPassword(args[5], args[6])).session) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    auto accounts = BackendVelmoraAccountService::create(client, config, guard, keyring);
    if (!testing::run(accounts->loadCurrentAccount())) {
        std::fprintf(stderr, "the account service took no account\n");
        return 1;
    }
    SupabaseVaultSnapshotStore store(client, *accounts, client.auth().currentUserId().value_or(QString()), client.projectOrigin());
    const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString hash = Sha256::hexOf(bytes);
    (void)testing::run(store.uploadPartIfMissing(vaultId, hash, bytes));
    const long rssBefore = residentKib();
    const VaultSnapshotV2Part part{hash, bytes.size()};
    const double seconds = medianSeconds(rounds, [&] {
        if (testing::run(store.downloadPart(vaultId, part)).size() != bytes.size()) {
            std::fprintf(stderr, "short download\n");
            std::exit(1);
        }
    });
    const long peakAfter = peakKib();
    // The backend client's own streamed download of the same object, nothing kept: what the store
    // adds (its bounds, the per-piece account test, the hash, the one buffer) is the difference.
    const QString path = store.ownerUserId() + QLatin1Char('/') + vaultId + QStringLiteral("/objects/") + hash + QStringLiteral(".aead");
    const double clientSeconds = medianSeconds(rounds, [&] {
        (void)testing::run(client.storage().download(QStringLiteral("pdf-velmora-vault"), path, [](QByteArrayView) {}));
    });
    std::printf("path=%s\ndownload_mbps=%.1f\nclient_mbps=%.1f\nrss_before_kib=%ld\npeak_after_kib=%ld\n", qPrintable(path),
                static_cast<double>(bytes.size()) / 1e6 / seconds, static_cast<double>(bytes.size()) / 1e6 / clientSeconds, rssBefore, peakAfter);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("create")) {
        return create(args[2]);
    }
    if (args.size() == 2 && args[1] == QLatin1String("bundle")) {
        return bundle();
    }
    if (args.size() == 9 && args[1] == QLatin1String("download")) {
        return download(args);
    }
    std::fprintf(stderr, "usage: vault_snapshot_bench create FILE | bundle | download ORIGIN KEY CA_FILE EMAIL PASSWORD FILE ROUNDS\n");
    return 2;
}
