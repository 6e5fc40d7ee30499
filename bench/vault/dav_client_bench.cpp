// The WebDAV client moving vault files through the run's Apache mod_dav, for compare_dav.sh to set
// beside curl on the same server in the same run:
//   dav_client_bench upload   URL LOGIN USER PASSWORD CA FILE FOLDER ROUNDS  (FILE as FOLDER/client-<round>.aead)
//   dav_client_bench download URL LOGIN USER PASSWORD CA REMOTE_FILE WORK ROUNDS (into WORK/received-<round>.aead)
//   dav_client_bench list     URL LOGIN USER PASSWORD CA FOLDER ROUNDS
// FOLDER and REMOTE_FILE are paths below the user's file root ("a/b/c.aead"). Prints the median of
// the rounds ("mbps <MB/s>" or "ms <n>", with "entries <n>" for a listing) and this process's resident
// memory before the first round and its peak after the last ("rss_before_mib", "peak_after_mib"):
// both transfers stream, so the peak should not grow by anything like the file's size.
#include "../engine_images/process_memory.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/vault_sync/nextcloud_dav_client.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace app;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QStringList segments(const char* path)
{
    return QString::fromUtf8(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 10) {
        std::fprintf(stderr, "usage: dav_client_bench upload|download|list URL LOGIN USER PASSWORD CA ARG ARG ROUNDS\n");
        return 2;
    }
    const char* mode = argv[1];
    NextcloudDavClient client({QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4]), QString::fromUtf8(argv[5])},
                              std::make_unique<HttpsTransport>(QString::fromUtf8(argv[6])));
    const int rounds = std::atoi(argv[9]);
    const double before = bench::residentMiB();
    std::vector<double> values;
    qsizetype entries = 0;
    try {
        for (int round = 1; round <= rounds; ++round) {
            QElapsedTimer timer;
            if (std::strcmp(mode, "upload") == 0) {
                const QString file = QString::fromUtf8(argv[7]);
                const QStringList target = segments(argv[8]) << QStringLiteral("client-%1.aead").arg(round);
                timer.start();
                (void)testing::run(client.uploadNewFile(target, file));
                values.push_back(static_cast<double>(QFileInfo(file).size()) / 1e6 / (static_cast<double>(timer.nsecsElapsed()) / 1e9));
            } else if (std::strcmp(mode, "download") == 0) {
                const QString destination = QString::fromUtf8(argv[8]) + QStringLiteral("/received-%1.aead").arg(round);
                timer.start();
                (void)testing::run(client.downloadFile(destination, std::nullopt, segments(argv[7])));
                values.push_back(static_cast<double>(QFileInfo(destination).size()) / 1e6 / (static_cast<double>(timer.nsecsElapsed()) / 1e9));
                QFile::remove(destination);
            } else {
                timer.start();
                entries = testing::run(client.listDirectory(segments(argv[7]))).size();
                values.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dav_client_bench: %s\n", error.what());
        return 1;
    }
    client.close();
    if (std::strcmp(mode, "list") == 0) {
        std::printf("ms %.2f\nentries %lld\n", median(values), static_cast<long long>(entries));
    } else {
        std::printf("mbps %.1f\n", median(values));
    }
    std::printf("rss_before_mib %.1f\npeak_after_mib %.1f\n", before, bench::peakResidentMiB());
    return 0;
}
