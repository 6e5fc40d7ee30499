// The application's backend client moving one object and one broadcast through the development
// server, for client_transfers_vs_curl.sh to set beside curl on the same URLs in the same run:
// - the object (a local file) uploaded as a new object of the library bucket and streamed back,
//   ROUNDS times each, as the median MB/s of each direction, with this process's resident memory before the
//   transfers and its peak after them (both directions stream, so the peak should not grow by
//   anything like the object's size);
// - one broadcast sent on a channel of one client and received on the same topic by another
//   client of the same user, MESSAGES times, as the p50 and p99 of that round trip.
//
//   backend_transfer_bench ORIGIN KEY CA_FILE EMAIL PASSWORD OWNER_ID FILE ROUNDS MESSAGES
// prints "upload <MB/s>", "download <MB/s>", "rss_before_kib <n>", "peak_after_kib <n>",
// "roundtrip_p50_ms <ms>" and "roundtrip_p99_ms <ms>".
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace app;

namespace {

// One signed-in device: its keyring, transport and client.
struct Device {
    Device(const VelmoraAccountConfig& config, const QString& caFile)
        : transport(caFile), storage(QUrl(config.projectOrigin()), keyring), client(config, transport, storage)
    {
    }

    testing::FakeSecureKeyStore keyring;
    HttpsTransport transport;
    VelmoraSecureAuthStorage storage;
    BackendClient client;
};

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKib(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 10) {
        std::fprintf(stderr, "usage: backend_transfer_bench ORIGIN KEY CA_FILE EMAIL PASSWORD OWNER_ID FILE ROUNDS MESSAGES\n");
        return 2;
    }
    const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(args[1], args[2]);
    const QString owner = args[6];
    const QString file = args[7];
    const int rounds = std::max(1, args[8].toInt());
    const int messages = std::max(1, args[9].toInt());
    const qint64 size = QFileInfo(file).size();
    Device sender(config, args[3]);
    Device receiver(config, args[3]);
    for (Device* device : {&sender, &receiver}) {
        if (!testing::run(device->client.auth().signInWithPassword(args[4], args[5])).session) {
            std::fprintf(stderr, "sign-in failed\n");
            return 1;
        }
    }

    // As the library stores its PDFs: never replacing an object, so each round stores a new one.
    const QString bucket = QStringLiteral("pdf-velmora-library");
    BackendStorage& storage = sender.client.storage();
    const BackendUploadOptions asLibrary{QByteArrayLiteral("application/pdf"), QStringLiteral("3600"), false};
    const long rssBefore = statusKib("VmRSS");
    std::vector<double> uploads;
    std::vector<double> downloads;
    for (int round = 0; round < rounds; ++round) {
        const QString path = owner + QStringLiteral("/bench-client-%1.pdf").arg(round + 1);
        QElapsedTimer timer;
        timer.start();
        testing::run(storage.uploadFile(bucket, path, file, asLibrary));
        uploads.push_back(static_cast<double>(size) / 1e3 / std::max<double>(static_cast<double>(timer.nsecsElapsed()) / 1e6, 1e-3));
        std::int64_t received = 0;
        timer.restart();
        (void)testing::run(storage.download(bucket, path, [&received](QByteArrayView chunk) { received += chunk.size(); }));
        downloads.push_back(static_cast<double>(received) / 1e3 / std::max<double>(static_cast<double>(timer.nsecsElapsed()) / 1e6, 1e-3));
        if (received != size) {
            std::fprintf(stderr, "the download holds %lld of %lld bytes\n", static_cast<long long>(received), static_cast<long long>(size));
            return 1;
        }
    }
    const long peakAfter = statusKib("VmHWM");

    // The round trip of a broadcast, as the library's signal sends and hears it.
    const QString topic = QStringLiteral("library-sync:") + owner;
    const BackendChannelConfig signal{true, false, {}, true};
    auto out = sender.client.realtime().channel(topic, signal);
    auto in = receiver.client.realtime().channel(topic, signal);
    int heard = 0;
    in->onBroadcast(QStringLiteral("library_changed"), [&heard](const OrderedJson&) { ++heard; });
    int joined = 0;
    for (const auto& channel : {out, in}) {
        channel->subscribe([&joined](BackendChannelStatus status, const QString&) { joined += status == BackendChannelStatus::subscribed; });
    }
    QElapsedTimer wait;
    wait.start();
    while (joined < 2 && wait.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (joined < 2) {
        std::fprintf(stderr, "the channels did not join\n");
        return 1;
    }
    std::vector<double> trips;
    for (int i = 0; i < messages; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto sent = out->send(QStringLiteral("library_changed"), OrderedJson::object());
        while (heard <= i && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        if (heard <= i) {
            std::fprintf(stderr, "a broadcast did not arrive\n");
            return 1;
        }
        trips.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        (void)testing::run(std::move(sent));
    }
    testing::run(sender.client.realtime().removeChannel(out));
    testing::run(receiver.client.realtime().removeChannel(in));

    std::printf("upload %.1f\ndownload %.1f\nrss_before_kib %ld\npeak_after_kib %ld\nroundtrip_p50_ms %.2f\nroundtrip_p99_ms %.2f\n", median(uploads),
                median(downloads), rssBefore, peakAfter, percentile(trips, 0.5), percentile(trips, 0.99));
    return 0;
}
