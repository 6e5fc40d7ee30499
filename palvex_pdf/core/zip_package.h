#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QByteArrayView>
#include <QString>

#include <span>

namespace app {

// One part of an office package: its name inside the ZIP (UTF-8) and its bytes, which must stay
// alive until the package is built.
struct ZipPackagePart {
    QString name;
    QByteArrayView bytes;
    // Stored as it is (pictures, already compressed) or deflated (XML).
    bool stored = false;
};

// The ZIP of the parts, in the order given, built in memory with libzip. StateError with
// `failure` when libzip fails.
[[nodiscard]] SecureBytes buildZipPackage(std::span<const ZipPackagePart> parts, const QString& failure);

} // namespace app
