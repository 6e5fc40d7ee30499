// Account PIN change mode of the crash child: the vault is unlocked with its PIN through the
// session's keyring, the account is signed in on the run's devserver (its own keyring is a fake
// one: only the vault's items must outlive the child), and the PIN is changed through the
// account's coordinator. The points are the keyring steps after the prepared change was written,
// which come once the new envelopes are on the server and read back: the commit's write of the
// device record (1), then its removal of the prepared change (2).
//
//   vault_crash_child changeAccountPin <vault folder> <pin> <new pin> <account e-mail> <point>
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"
#include "support/run_task.h"
#include "vault/secure_pin.h"
#include "vault/crash_child/crash_points.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

#include <cstdio>
#include <cstring>

namespace app {

int runAccountPinMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 7) {
        return 2;
    }
    QString reason;
    const std::unique_ptr<backend::testing::DevServerControl> server = backend::testing::DevServerControl::fromPeers(&reason);
    if (!server) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 3;
    }
    const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(server->origin(), server->publishableKey());
    HttpsTransport transport(server->caFile());
    const testing::TempFolder support;
    VaultIdleSettings idle([&support] { return support.path(); });
    VaultRouteGrace grace(idle);
    testing::AccountVaultDevice device(config, transport, grace);
    (void)testing::run(device.service->signIn(args.at(5), testing::accountPassword));

    VaultRepository vault(args.at(2));
    if (testing::run(vault.unlock(testing::securePin(args.at(3)))).status != VaultUnlockStatus::success) {
        return 3;
    }
    bool prepared = false;
    vault.setKeyringStepHook([&points, &prepared](const char* step) {
        if (prepared) {
            points.pass();
        }
        prepared = prepared || std::strcmp(step, "write pending PIN change") == 0;
    });
    AccountVaultPinChangeCoordinator coordinator(*device.service, *device.directory);
    testing::run(coordinator.change(testing::securePin(args.at(3)), [] { return true; }, testing::securePin(args.at(4)), vault));
    return 0;
}

} // namespace app
