// Document modes of the crash child; each unlocks the vault with the PIN first (through the
// session's keyring), and only the operation's own steps are points.
//
//   vault_crash_child import <vault folder> <pin> <pdf file> <point>
//   vault_crash_child replace <vault folder> <pin> <point>     (the newest document)
//   vault_crash_child delete <vault folder> <pin> <point>      (the newest document)
//   vault_crash_child changePin <vault folder> <pin> <new pin> <point>   (prepare, then commit)
#include "support/run_task.h"
#include "vault/secure_pin.h"
#include "vault/crash_child/crash_points.h"

namespace app {

int runDocumentMode(const QString& mode, const QStringList& args, CrashPoints& points)
{
    if (args.size() < 5) {
        return 2;
    }
    VaultRepository vault(args.at(2));
    if (testing::run(vault.unlock(testing::securePin(args.at(3)))).status != VaultUnlockStatus::success) {
        return 3;
    }
    points.attach(vault);
    if (mode == QLatin1String("import") && args.size() == 6) {
        (void)testing::run(vault.importPdf(args.at(4), std::nullopt, QStringLiteral("nuevo")));
        return 0;
    }
    if (mode == QLatin1String("changePin") && args.size() == 6) {
        const VaultPreparedPinChange prepared = testing::run(vault.preparePinChange(testing::securePin(args.at(3)), [] { return true; }, testing::securePin(args.at(4))));
        testing::run(vault.commitPinChange(prepared));
        return 0;
    }
    if (vault.documents().isEmpty()) {
        return 3;
    }
    const QString newest = vault.documents().front().id;
    if (mode == QLatin1String("replace") && args.size() == 5) {
        (void)testing::run(vault.replacePdfBytes(newest, SecureBytes(QByteArrayView("%PDF-1.7\n% replaced\n"))));
        return 0;
    }
    if (mode == QLatin1String("delete") && args.size() == 5) {
        testing::run(vault.deleteDocument(newest));
        return 0;
    }
    return 2;
}

} // namespace app
