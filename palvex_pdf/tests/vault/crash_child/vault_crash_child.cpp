// The vault's crash tests run this program on a vault folder and let it end itself with SIGKILL
// at the numbered point given on its command line: every file step and every check between
// steps is a point. Run with point 0 it finishes and prints how many points there were.
//
//   vault_crash_child write <vault folder> <key hex> <vault id> <point>
//       replaces the manifest with one listing documents 1 and 2 (files must exist)
//   vault_crash_child createPin <vault folder> <pin> <point>
//       creates a vault (uses the session's keyring)
//   vault_crash_child merge ...        see vault_crash_merge.cpp
//   vault_crash_child importLibraryFolder ...   see vault_crash_library_folder.cpp
//   vault_crash_child syncState ...    see vault_crash_sync_state.cpp
//   vault_crash_child davSyncState ... see vault_crash_sync_state.cpp
//   vault_crash_child migrate ...      see vault_crash_migration.cpp
//   vault_crash_child changeAccountPin ...   see vault_crash_account_pin.cpp
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/vault_files.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "support/run_task.h"
#include "vault/secure_pin.h"
#include "vault/crash_child/crash_points.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

using namespace app;

int writeManifest(const QStringList& args, CrashPoints& points)
{
    detail::VaultFiles files(args.at(2));
    files.setStepHook([&points](detail::VaultFileStep) { points.pass(); });
    QByteArray keyBytes = QByteArray::fromHex(args.at(3).toLatin1());
    const SecureBytes key(keyBytes);
    const QString vaultId = args.at(4);
    detail::VaultDocumentMap documents;
    for (const char digit : {'1', '2'}) {
        documents.put({QString(32, QLatin1Char(digit)), QStringLiteral("a.pdf"), std::nullopt, DateTime::nowUtc(), false, QString(32, QLatin1Char('e')), {}});
    }
    const SecureBytes plaintext = detail::encodeManifestPlaintext(vaultId, {}, documents);
    const QByteArray sealed = detail::VaultKeyScheme::sealWith(fillSecureRandom, plaintext.view(), key, detail::VaultKeyScheme::manifestAad(vaultId));
    testing::run(files.writeManifest(sealed, [&points] { points.pass(); }));
    return 0;
}

int createPin(const QStringList& args, CrashPoints& points)
{
    VaultRepository vault(args.at(2));
    points.attach(vault);
    testing::run(vault.createPin(testing::securePin(args.at(3))));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: vault_crash_child <mode> <vault folder> ... <point>\n");
        return 2;
    }
    CrashPoints points(args.last().toInt());
    const QString mode = args.at(1);
    int status = 2;
    if (mode == QLatin1String("write") && args.size() == 6) {
        status = writeManifest(args, points);
    } else if (mode == QLatin1String("createPin") && args.size() == 5) {
        status = createPin(args, points);
    } else if (mode == QLatin1String("merge")) {
        status = runMergeMode(args, points);
    } else if (mode == QLatin1String("importLibraryFolder")) {
        status = runLibraryFolderMode(args, points);
    } else if (mode == QLatin1String("syncState")) {
        status = runSyncStateMode(args, points);
    } else if (mode == QLatin1String("davSyncState")) {
        status = runDavSyncStateMode(args, points);
    } else if (mode == QLatin1String("migrate")) {
        status = runMigrationMode(args, points);
    } else if (mode == QLatin1String("changeAccountPin")) {
        status = runAccountPinMode(args, points);
    } else {
        status = runDocumentMode(mode, args, points);
    }
    std::printf("points=%d\n", points.passed());
    // The count reaches the test even if something at exit ends the process without flushing.
    std::fflush(stdout);
    return status;
}
