#pragma once

#include "account/account_failure.h"
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_route_grace.h"

#include <QJsonArray>

namespace app::testing {

inline const QString password = QStringLiteral("Correct-Horse-9");

// One device of the account: keyring, backend client, owner guard and the service over them.
struct AccountDevice {
    AccountDevice(std::unique_ptr<BackendDevice> client, const VelmoraAccountConfig& config, FakeSecureKeyStore& keys, VaultRouteGrace& grace)
        : keyring(keys), backend(std::move(client)), owners(keys), guard(owners)
    {
        run(backend->auth().initialize());
        service = BackendVelmoraAccountService::create(*backend->client, config, guard, keys, &grace);
        QObject::connect(service.get(), &VelmoraAccountService::accountChanges, service.get(),
                         [this](const std::optional<VelmoraAccount>& account) { published.push_back(account); });
    }
    QString branchKey(const QString& userId) const { return SecureVelmoraVaultBranchStore(service->projectOrigin(), keyring).key(userId); }
    // The branch the keyring holds for the user, as stored (base64), or empty.
    QString storedBranch(const QString& userId) const { return keyring.items.value(branchKey(userId)); }
    template <typename T> std::optional<VelmoraAccountErrorCode> failureOf(QCoro::Task<T> task)
    {
        return accountFailureCode([&] { (void)run(std::move(task)); });
    }
    std::optional<VelmoraAccountErrorCode> failureOf(QCoro::Task<> task)
    {
        return accountFailureCode([&] { run(std::move(task)); });
    }

    FakeSecureKeyStore& keyring;
    std::unique_ptr<BackendDevice> backend;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> service;
    std::vector<std::optional<VelmoraAccount>> published;
};

// Account services of the test's own on the run's devserver.
class AccountServiceTest : public BackendTest {
protected:
    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};

    std::unique_ptr<AccountDevice> accountDevice(FakeSecureKeyStore& keys) { return std::make_unique<AccountDevice>(device(keys), *config, keys, grace); }
    // A confirmed account made by signing up through the service.
    QString signedUp(AccountDevice& device, const QString& label)
    {
        const QString email = backend::testing::DevServerControl::uniqueEmail(label);
        server->setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
        EXPECT_EQ(run(device.service->signUp(QStringLiteral("Ana"), email, password)).status, VelmoraSignUpStatus::signedIn);
        return email;
    }
    // How many requests of the account reached the path with the method.
    int requestsTo(const QString& method, const QString& path, const QString& email)
    {
        return server->countRequests(email, path, backend::testing::DevServerControl::PathMatch::exact, method);
    }
};

} // namespace app::testing
