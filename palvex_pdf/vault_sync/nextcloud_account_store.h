#pragma once

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/nextcloud_account.h"

#include <QCoroTask>

#include <optional>

namespace app {

class SecureKeyStore;

// The keyring could not be read, so whether an account is stored is not known.
class NextcloudAccountStorageException : public AppException {
public:
    NextcloudAccountStorageException() : AppException(QStringLiteral("No se pudo acceder al llavero del dispositivo.")) {}
};

// Reads the Nextcloud account from the keyring item "oxi_qkxnvzm.mksiepdwo.ueasyfn.i4": UTF-8
// JSON {"version": 1, "instanceUrl", "loginName", "userId", "appPassword"} of at most 16,384
// characters. Nothing here writes the item: it is made outside the application.
class NextcloudAccountStore {
public:
    static constexpr const char* recordKey = "oxi_qkxnvzm.mksiepdwo.ueasyfn.i4";
    static constexpr qsizetype maximumRecordLength = 16384;

    explicit NextcloudAccountStore(SecureKeyStore& store) : store_(store) {}

    // The stored account; nothing when there is none or the record is malformed or holds an
    // invalid account (a damaged record must not stop the vault from opening).
    // NextcloudAccountStorageException when the keyring fails.
    QCoro::Task<std::optional<NextcloudAccount>> load();

private:
    SecureKeyStore& store_;
};

} // namespace app
