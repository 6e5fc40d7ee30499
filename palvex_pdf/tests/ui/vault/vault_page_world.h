#pragma once

// What a vault screen of a test is built over besides the application's context: a real vault
// store whose keyring is in memory, an idle setting in a temporary folder, the time of day and
// the boot clock as the test sets them, a lifecycle the test announces, and a route grace over
// all of these.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "palvex_pdf/vault/app_lifecycle.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "support/manual_clocks.h"
#include "support/scripted_file_panels.h"
#include "support/test_support.h"
#include "vault/vault_test_support.h"

namespace app::testing {

struct VaultPageWorld {
    [[nodiscard]] DateTime wallNow() const { return DateTime::fromMicrosecondsSinceEpoch(wall.now, false); }

    std::shared_ptr<VaultRepository> makeRepository(const QString& directory)
    {
        return std::make_shared<VaultRepository>(directory, VaultRepository::Dependencies{secrets, [this] { return wallNow(); }, random.source()});
    }

    VaultPageServices services()
    {
        VaultPageServices made;
        made.makeRepository = [this](const QString& directory) { return makeRepository(directory); };
        made.idleSettings = &settings;
        made.routeGrace = &grace;
        made.bootClock = &boot;
        made.lifecycle = &lifecycle;
        made.keys = &keys;
        made.panels = &panels;
        made.sessionUserId = [this] { return sessionUser; };
        return made;
    }

    FakeSecureKeyStore keys;
    std::shared_ptr<KeychainVaultSecretStore> secrets = std::make_shared<KeychainVaultSecretStore>(keys);
    ScriptedRandom random{0x7a17};
    TempFolder support;
    VaultIdleSettings settings{[this] { return support.path(); }};
    ManualWallClock wall;
    ManualBootClock boot;
    AppLifecycle lifecycle;
    ScriptedFilePanels panels;
    VaultRouteGrace grace{settings, [this] { return wallNow(); }, boot, lifecycle};
    // The backend session's user the screens see.
    std::optional<QString> sessionUser = QStringLiteral("ana");
};

} // namespace app::testing
