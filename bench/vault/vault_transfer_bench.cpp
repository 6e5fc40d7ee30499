// Moves a library folder of PDFs into a fresh vault, then one large vault document out into the
// library, and reports the time of each move and the peak memory of the process.
// compare_transfer.sh runs it beside cp -r, sha256sum and openssl enc over the same files.
#include "account/fake_secure_key_store.h"
#include "peak_memory.h"
#include "support/run_task.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/library_folder_vault_transfer.h"
#include "palvex_pdf/vault/vault_document_library_transfer.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

namespace {

using app::testing::run;

// Accepts every file: the viewer engine's own parse time is not what this measures.
QCoro::Task<> acceptAll(QString) { co_return; }

QCoro::Task<> importFolder(app::DocumentRepository& library, QString folderId, QString sources)
{
    for (const QString& name : QDir(sources).entryList(QDir::Files, QDir::Name)) {
        app::LibraryImportOptions options;
        options.folderId = folderId;
        (void)co_await library.importFile(sources + QLatin1Char('/') + name, name, std::move(options));
    }
}

double secondsOf(QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: vault_transfer_bench <folder of PDFs> <large PDF> <empty work folder>\n");
        return 2;
    }
    const QString sources = QString::fromLocal8Bit(argv[1]);
    const QString large = QString::fromLocal8Bit(argv[2]);
    const QString work = QString::fromLocal8Bit(argv[3]);

    app::DocumentRepository library(work + QStringLiteral("/library"), acceptAll);
    run(library.load());
    const app::LibraryFolder folder = run(library.createFolder(QStringLiteral("bench")));
    run(importFolder(library, folder.id(), sources));

    app::testing::FakeSecureKeyStore keys;
    app::VaultRepository vault(work + QStringLiteral("/vault"), {std::make_shared<app::KeychainVaultSecretStore>(keys), {}, {}});
    run(vault.createPin(app::SecureBytes(QByteArrayView("1234"))));

    QElapsedTimer timer;
    timer.start();
    const app::LibraryFolderVaultTransferResult in = run(app::LibraryFolderVaultTransfer().transfer({}, std::nullopt, library, folder.id(), vault));
    const double inSeconds = secondsOf(timer);

    const app::VaultDocument document = run(vault.importPdf(large, std::nullopt, QStringLiteral("large.pdf")));
    timer.restart();
    const app::VaultDocumentLibraryTransferResult out = run(app::VaultDocumentLibraryTransfer().transfer({}, std::nullopt, document.id, library, vault));
    const double outSeconds = secondsOf(timer);

    if (!in.moved || !out.moved) {
        std::fprintf(stderr, "a move did not complete\n");
        return 1;
    }
    std::printf("folder_in_seconds=%.3f document_out_seconds=%.3f peak_rss_MiB=%.1f\n", inSeconds, outSeconds, app::bench::peakResidentMiB());
    return 0;
}
