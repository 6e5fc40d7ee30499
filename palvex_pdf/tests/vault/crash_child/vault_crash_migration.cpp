// Migration mode of the crash child: the local vault is unlocked with its PIN through the session's
// keyring, then joined to the account's vault; only the migration's own file and keyring steps are
// points (the switch-over and the adoption of the account's PIN record after it).
//
//   vault_crash_child migrate <vault folder> <local pin> <account record file> <account vault id> <account pin> <owner> <origin> <point>
#include "support/run_task.h"
#include "vault/secure_pin.h"
#include "vault/crash_child/crash_points.h"

#include <QFile>

namespace app {

int runMigrationMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 10) {
        return 2;
    }
    QFile record(args.at(4));
    if (!record.open(QIODevice::ReadOnly)) {
        return 3;
    }
    VaultRepository vault(args.at(2));
    if (testing::run(vault.unlock(testing::securePin(args.at(3)))).status != VaultUnlockStatus::success) {
        return 3;
    }
    points.attach(vault);
    testing::run(vault.migrateLocalVaultFromAccountRecord(testing::securePin(args.at(3)), args.at(5), testing::securePin(args.at(6)), args.at(7),
                                                          QString::fromUtf8(record.readAll()), args.at(8)));
    return 0;
}

} // namespace app
