/*
 * Accepts an account only when its address, login name, user id and app password pass their
 * checks, made in that order, so the first bad field decides which ArgumentError is thrown.
 */
#include "palvex_pdf/vault_sync/nextcloud_account.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/dav_multistatus.h"

#include <algorithm>

namespace app {

NextcloudAccount::NextcloudAccount(QString instanceUrl, QString loginName, QString userId, QString appPassword)
    : instanceUrl_(std::move(instanceUrl)), loginName_(std::move(loginName)), userId_(std::move(userId)), appPassword_(std::move(appPassword))
{
    const DavInstance instance = parseDavInstance(instanceUrl_);
    if (!std::all_of(instance.segments.begin(), instance.segments.end(), [](const QString& segment) { return isSafeDavSegment(segment); })) {
        throw ArgumentError(QStringLiteral("instanceUrl"), QStringLiteral("Invalid instance URL"));
    }
    // Basic authentication joins login and password with ":", so a colon in the login would move
    // the point where the server splits them.
    if (loginName_.trimmed().isEmpty() || loginName_.contains(QLatin1Char(':')) || hasDavControlCharacter(loginName_)) {
        throw ArgumentError(QStringLiteral("loginName"), QStringLiteral("Invalid login name"));
    }
    if (!isSafeDavSegment(userId_)) {
        throw ArgumentError(QStringLiteral("userId"), QStringLiteral("Invalid user ID"));
    }
    if (appPassword_.trimmed().isEmpty() || hasDavControlCharacter(appPassword_)) {
        throw ArgumentError(QStringLiteral("appPassword"), QStringLiteral("Invalid app password"));
    }
}

QString NextcloudAccount::comparableInstanceUrl() const
{
    QString url = instanceUrl_;
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

} // namespace app
