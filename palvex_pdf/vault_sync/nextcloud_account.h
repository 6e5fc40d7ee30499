#pragma once

#include <QDebug>
#include <QString>

#include <ostream>

namespace app {

// The Nextcloud account whose WebDAV folder carries this device's vault bundles: the server's
// address, the login name and app password the server accepts, and the user id that names the
// user's file root. Every field is checked on construction, so an account that exists can always
// make a client. Its fields never reach a log or a message: every text form of it is
// "NextcloudAccount(<redacted>)".
class NextcloudAccount {
public:
    // Throws ArgumentError: ("instanceUrl", "HTTPS is required"), ("instanceUrl", "Invalid
    // instance URL") for an address without a host, with user information, a query, a fragment
    // or an unsafe path segment; ("loginName", "Invalid login name") for a blank one or one with
    // ":" or a control character; ("userId", "Invalid user ID") for one that is no safe path
    // segment; ("appPassword", "Invalid app password") for a blank one or one with a control
    // character.
    NextcloudAccount(QString instanceUrl, QString loginName, QString userId, QString appPassword);

    [[nodiscard]] const QString& instanceUrl() const { return instanceUrl_; }
    [[nodiscard]] const QString& loginName() const { return loginName_; }
    [[nodiscard]] const QString& userId() const { return userId_; }
    [[nodiscard]] const QString& appPassword() const { return appPassword_; }

    // The address as the vault's device record and the sync state compare it: without one
    // trailing "/".
    [[nodiscard]] QString comparableInstanceUrl() const;

    [[nodiscard]] static QString redacted() { return QStringLiteral("NextcloudAccount(<redacted>)"); }
    [[nodiscard]] QString toString() const { return redacted(); }

    friend bool operator==(const NextcloudAccount&, const NextcloudAccount&) = default;
    friend QDebug operator<<(QDebug debug, const NextcloudAccount&) { return debug.noquote() << redacted(); }
    friend std::ostream& operator<<(std::ostream& out, const NextcloudAccount&) { return out << redacted().toStdString(); }

private:
    QString instanceUrl_;
    QString loginName_;
    QString userId_;
    QString appPassword_;
};

} // namespace app
