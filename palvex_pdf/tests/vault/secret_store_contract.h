#pragma once

#include "account/fake_secure_key_store.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_secret_store.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace app::testing {

// What every vault secret store must do, whatever keeps its slots: the four slots are separate,
// a write replaces the whole text and reads back, deleting an empty slot succeeds.
inline void expectVaultSecretStoreContract(VaultSecretStore& store)
{
    EXPECT_EQ(textOf(run(store.read())), std::nullopt);
    run(store.remove());
    run(store.write(SecureBytes::fromUtf8(QStringLiteral("{\"device\":1}"))));
    run(store.writePendingPinChange(SecureBytes::fromUtf8(QStringLiteral("pending"))));
    run(store.writeAccountPinBackup(SecureBytes::fromUtf8(QStringLiteral("pin backup"))));
    run(store.writeAccountMergeBackup(SecureBytes::fromUtf8(QStringLiteral("merge backup"))));
    EXPECT_EQ(textOf(run(store.read())), QStringLiteral("{\"device\":1}"));
    EXPECT_EQ(textOf(run(store.readPendingPinChange())), QStringLiteral("pending"));
    EXPECT_EQ(textOf(run(store.readAccountPinBackup())), QStringLiteral("pin backup"));
    EXPECT_EQ(textOf(run(store.readAccountMergeBackup())), QStringLiteral("merge backup"));

    run(store.write(SecureBytes::fromUtf8(QStringLiteral("ñandú – Bóveda"))));
    EXPECT_EQ(textOf(run(store.read())), QStringLiteral("ñandú – Bóveda"));
    run(store.deletePendingPinChange());
    EXPECT_EQ(textOf(run(store.readPendingPinChange())), std::nullopt);
    run(store.remove());
    EXPECT_EQ(textOf(run(store.read())), std::nullopt);
    EXPECT_EQ(textOf(run(store.readAccountPinBackup())), QStringLiteral("pin backup"));
}

} // namespace app::testing
