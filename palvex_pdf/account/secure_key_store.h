#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

// The application's secure key-value store: text values under keys, all under one service name
// of the desktop keyring, readable only while the user's session has it unlocked. Every failure
// of the keyring is thrown; an item that does not exist is not a failure. Values travel as the
// UTF-8 bytes of their text in buffers that wipe themselves, since most of them are secrets.
class SecureKeyStore {
public:
    virtual ~SecureKeyStore() = default;

    // The stored text, or nothing when no item has the key.
    virtual QCoro::Task<std::optional<SecureBytes>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, SecureBytes value) = 0;
    // Deleting an item that does not exist succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace app
