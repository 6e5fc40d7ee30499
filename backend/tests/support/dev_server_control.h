#pragma once

#include "support/https_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace backend::testing {

// The development server of this test run (started by scripts/peers) and its control port:
// the outbox, users, sessions, switches, faults, schema parts, SQL fixtures and the request log.
// Tests that act for their own account pass its e-mail as the scope of switches and faults, so
// they never meet those of tests running beside them.
class DevServerControl {
public:
    // The server of this run, or none (with the reason) when the peers were not started.
    static std::unique_ptr<DevServerControl> fromPeers(QString* reason = nullptr);

    [[nodiscard]] QString origin() const { return origin_; }
    [[nodiscard]] QString publishableKey() const { return key_; }
    [[nodiscard]] QString caFile() const { return caFile_; }

    // One control call; fails the test when the server does not answer 200.
    QJsonObject call(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    QJsonArray outbox(const QString& email);
    // The newest code mailed to the address ("signup" or "recovery"), or empty.
    QString latestCode(const QString& email, const QString& kind);
    QString createUser(const QString& email, const QString& password, bool confirmed = true, const QJsonObject& metadata = {});
    void confirmUser(const QString& email);
    int revokeSessions(const QString& email);
    void setSwitches(const QJsonObject& values, const QString& scope = {});
    void resetSwitches(const QString& scope);
    QString addFault(const QJsonObject& fault);
    // Every test's faults on the shared server, not only the caller's: for a test that runs alone.
    void clearFaults();
    // "copies" (the optional table) or "pin-change" (its availability function). With a scope only
    // that account's requests see the part missing; without, it is really dropped for everyone.
    void setSchemaPart(const QString& part, bool present, const QString& scope = {});
    QJsonArray sql(const QString& statement, const QJsonArray& values = {});
    // What the server logged, in order: all of it, or only the requests of one scope (an account's
    // e-mail), which the tests running beside this one never push out.
    QJsonArray requestLog(const std::optional<QString>& scope = std::nullopt);
    // How many logged requests of the account `scope` went to `path` (or, with PathMatch::contains,
    // to a path holding it), counting only `method` when one is given.
    enum class PathMatch { exact, contains };
    int countRequests(const QString& scope, const QString& path, PathMatch match = PathMatch::exact, const QString& method = {});

    // An e-mail address no other test uses.
    static QString uniqueEmail(const QString& label);

private:
    QString origin_;
    QString key_;
    QString caFile_;
    QString control_;
    QByteArray token_;
    HttpsClient client_;
};

} // namespace backend::testing
