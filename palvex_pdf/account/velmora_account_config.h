#pragma once

#include "palvex_pdf/core/errors.h"

#include <QString>

namespace app {

// A build setting of the backend project that cannot be used.
class VelmoraAccountConfigException : public AppException {
public:
    using AppException::AppException;
    // "VelmoraAccountConfigException: " followed by the message.
    [[nodiscard]] QString toString() const;
};

// The backend project this build talks to: its origin and its publishable key, both fixed when
// the application is built (the CMake settings SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY) and
// validated every time a configuration is made.
class VelmoraAccountConfig {
public:
    // From the build settings; throws VelmoraAccountConfigException.
    static VelmoraAccountConfig fromEnvironment();
    // The same checks on given values, origin first, key second.
    static VelmoraAccountConfig fromValues(const QString& origin, const QString& publishableKey);

    // "https://" + lower-cased host, + ":" + port only when it is not 443; no path, no slash.
    // The text names keyring items and feeds key derivations, so every device must compute it
    // alike from the same setting.
    [[nodiscard]] const QString& projectOrigin() const { return projectOrigin_; }
    [[nodiscard]] const QString& publishableKey() const { return publishableKey_; }

    static QString validateOrigin(const QString& value);
    static QString validatePublishableKey(const QString& value);

private:
    VelmoraAccountConfig(QString origin, QString key) : projectOrigin_(std::move(origin)), publishableKey_(std::move(key)) {}

    QString projectOrigin_;
    QString publishableKey_;
};

} // namespace app
