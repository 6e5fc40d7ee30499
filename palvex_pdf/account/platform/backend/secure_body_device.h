#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QIODevice>

namespace app {

// A request body that carries a secret (a password, a refresh token): the transport reads it
// from here as the connection drains, so the text never sits in a shared QByteArray of ours,
// and it is wiped when the device goes.
class SecureBodyDevice : public QIODevice {
public:
    explicit SecureBodyDevice(SecureBytes bytes);

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return static_cast<qint64>(bytes_.size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SecureBytes bytes_;
};

} // namespace app
