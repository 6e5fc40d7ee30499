#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace backend {

// Test switches of the control port. Each is set for everyone or for one scope, the lower-case
// e-mail address of the account a request acts for, so tests running side by side with their
// own accounts do not meet each other's switches.
//
// Switches: "auto_confirm" (bool), "token_lifetime" (seconds), "legacy_session_error" (bool),
// "rate_limit" ("email" or "request"), "copies_missing_form" ("PGRST205" or "42P01"),
// "storage_duplicate_form" ("400" or "409"), "storage_absent_form" ("404" or "400"),
// "otp_lifetime" (seconds), "copies_missing" and "pin_change_missing" (bool: the REST interface
// answers as if the optional table or function did not exist). For everyone or for the scope
// "peer:<client address>" (not an account): "head_timeout_ms" and "body_idle_timeout_ms" (how
// long a request's head may take and its body may pause).
class DevServerSwitches {
public:
    void set(const QString& scope, const QJsonObject& values);
    void reset(const QString& scope);
    [[nodiscard]] QJsonValue value(const QString& scope, const QString& name) const;
    [[nodiscard]] bool flag(const QString& scope, const QString& name) const { return value(scope, name).toBool(); }
    [[nodiscard]] QJsonObject all() const;

private:
    QHash<QString, QJsonObject> byScope_; // "" holds the switches for everyone
};

// A fault the control port arms for requests that match it. "status" and "close" answer an HTTP
// request with the status (and, when given, the database error code a client tells cases by) or
// a closed connection; "delay" holds an HTTP answer (a download's
// first byte; until released, at most for its time) or a websocket reply; "stall" and
// "truncate" stop a streamed download after some bytes, until released or for good;
// "websocket_drop" drops the socket at its next message;
// "heartbeat_silence" leaves a heartbeat unanswered.
struct Fault {
    enum class Kind { status, delay, close, stall, truncate, websocketDrop, heartbeatSilence };
    Kind kind = Kind::status;
    QString method;     // empty: any
    QString pathPrefix; // empty: any
    QString scope;      // empty: any
    int status = 500;
    QString code; // empty: the answer names none
    int delayMs = 0;
    qint64 afterBytes = 0;
    int remaining = 1; // -1: until cleared
    QString id;
};

class FaultTable {
public:
    QString add(Fault fault);
    void clear();
    [[nodiscard]] std::optional<Fault> take(Fault::Kind kind, const QString& method, const QString& path, const QString& scope);
    [[nodiscard]] QList<Fault> faults() const { return faults_; }
    // Stalled downloads and delayed answers resume when the count for their fault's scope
    // changes. A release names a scope so that one test resuming its own download never resumes
    // another test's stall on the shared server; an empty scope releases every stall.
    void releaseStalls(const QString& scope)
    {
        if (scope.isEmpty()) {
            ++releasesForAll_;
        } else {
            ++releasesByScope_[scope.toLower()];
        }
    }
    [[nodiscard]] int releases(const QString& scope) const { return releasesForAll_ + releasesByScope_.value(scope.toLower()); }

private:
    QList<Fault> faults_;
    int releasesForAll_ = 0;
    QHash<QString, int> releasesByScope_;
    int nextId_ = 1;
};

// Parses a fault from its control-port JSON; a message when it is not valid.
std::optional<Fault> faultFromJson(const QJsonObject& object, QString* error);

} // namespace backend
