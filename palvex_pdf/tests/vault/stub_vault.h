#pragma once

// A vault of thousands of documents made in one manifest write, for what only lists them (the
// browser's tests and bench): a thousand imports would seal and commit a thousand times.
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/manifest_records.h"
#include "palvex_pdf/vault/vault_files.h"
#include "palvex_pdf/vault/vault_key_scheme.h"
#include "support/run_task.h"

#include <QFile>

namespace app::testing {

// Puts `count` documents named "Documento <n> del archivo.pdf" in the root of the vault at
// `directory` (master key `key`, id `vaultId`), in place of what its manifest held, as earlier
// sessions would have left them: their files exist but hold nothing, as listing never reads them.
inline void writeStubDocuments(const QString& directory, const SecureBytes& key, const QString& vaultId, int count,
                               const detail::VaultRandomSource& random)
{
    detail::VaultFiles files(directory);
    detail::VaultDocumentMap documents;
    for (int i = 0; i < count; ++i) {
        detail::VaultDocumentRecord record{detail::VaultKeyScheme::randomHex(random), QStringLiteral("Documento %1 del archivo.pdf").arg(i),
                                           std::nullopt, DateTime::nowUtc(), false, detail::VaultKeyScheme::randomHex(random), {}};
        QFile stub(files.documentFileInStore(QStringLiteral("documents"), record.id));
        (void)stub.open(QIODevice::WriteOnly);
        documents.put(std::move(record));
    }
    const SecureBytes plaintext = detail::encodeManifestPlaintext(vaultId, {}, documents);
    run(files.writeManifest(detail::VaultKeyScheme::sealWith(random, plaintext.view(), key, detail::VaultKeyScheme::manifestAad(vaultId))));
}

} // namespace app::testing
