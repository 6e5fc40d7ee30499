#pragma once

#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_secret_store.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace app::testing {

// What every vault secret store must do, whatever keeps its slots: the four slots are separate,
// a write replaces the whole text and reads back, deleting an empty slot succeeds.
inline void expectVaultSecretStoreContract(VaultSecretStore& store)
{
    EXPECT_EQ(run(store.read()), std::nullopt);
    run(store.remove());
    run(store.write(QStringLiteral("{\"device\":1}")));
    run(store.writePendingPinChange(QStringLiteral("pending")));
    run(store.writeAccountPinBackup(QStringLiteral("pin backup")));
    run(store.writeAccountMergeBackup(QStringLiteral("merge backup")));
    EXPECT_EQ(run(store.read()), QStringLiteral("{\"device\":1}"));
    EXPECT_EQ(run(store.readPendingPinChange()), QStringLiteral("pending"));
    EXPECT_EQ(run(store.readAccountPinBackup()), QStringLiteral("pin backup"));
    EXPECT_EQ(run(store.readAccountMergeBackup()), QStringLiteral("merge backup"));

    run(store.write(QStringLiteral("ñandú – Bóveda")));
    EXPECT_EQ(run(store.read()), QStringLiteral("ñandú – Bóveda"));
    run(store.deletePendingPinChange());
    EXPECT_EQ(run(store.readPendingPinChange()), std::nullopt);
    run(store.remove());
    EXPECT_EQ(run(store.read()), std::nullopt);
    EXPECT_EQ(run(store.readAccountPinBackup()), QStringLiteral("pin backup"));
}

} // namespace app::testing
