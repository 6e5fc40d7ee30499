/*
 * Holds the state that tests change while the server runs: switches that alter behaviour and
 * faults that spoil chosen answers. Switches are looked up by scope first and then among those for
 * everyone. Faults start as JSON, are checked by faultFromJson, wait in the FaultTable in the
 * order they were added and are used up by take as matching requests arrive.
 */
#include "dev_server_switches.h"

namespace backend {

// Merges into what the scope already has: names not mentioned keep their values, and null removes
// a name, so that the scope follows the setting for everyone again.
void DevServerSwitches::set(const QString& scope, const QJsonObject& values)
{
    QJsonObject& target = byScope_[scope.toLower()];
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().isNull()) {
            target.remove(it.key());
        } else {
            target.insert(it.key(), it.value());
        }
    }
}

// An empty scope resets only the switches for everyone; those of single accounts stay.
void DevServerSwitches::reset(const QString& scope)
{
    byScope_.remove(scope.toLower());
}

QJsonValue DevServerSwitches::value(const QString& scope, const QString& name) const
{
    if (!scope.isEmpty()) {
        const auto scoped = byScope_.constFind(scope.toLower());
        // Tests for presence, not for truth, so a scope's explicit false overrides a true set for
        // everyone. With neither set, the result is undefined, which flag reads as false.
        if (scoped != byScope_.constEnd() && scoped->contains(name)) {
            return scoped->value(name);
        }
    }
    return byScope_.value(QString()).value(name);
}

QJsonObject DevServerSwitches::all() const
{
    QJsonObject out;
    for (auto it = byScope_.constBegin(); it != byScope_.constEnd(); ++it) {
        // The scope for everyone has an empty key, shown as "*" in the listing.
        out.insert(it.key().isEmpty() ? QStringLiteral("*") : it.key(), it.value());
    }
    return out;
}

QString FaultTable::add(Fault fault)
{
    // Replaces any id the caller set. The counter goes on after clear, so an id is not given out
    // twice.
    fault.id = QString::number(nextId_++);
    faults_.append(fault);
    return fault.id;
}

void FaultTable::clear()
{
    // Downloads already stalled and answers already delayed hold their own copy of the fault, so
    // clearing does not resume them; releaseStalls does.
    faults_.clear();
}

// Finds the first fault, in the order of arming, that fits the request, and uses up one of its
// times. An empty method, path or scope in the fault fits anything, but a fault with a scope does
// not fit a request without one.
std::optional<Fault> FaultTable::take(Fault::Kind kind, const QString& method, const QString& path, const QString& scope)
{
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        Fault& fault = faults_[i];
        if (fault.kind != kind || (!fault.method.isEmpty() && fault.method.compare(method, Qt::CaseInsensitive) != 0) ||
            !path.startsWith(fault.pathPrefix) || (!fault.scope.isEmpty() && fault.scope.compare(scope, Qt::CaseInsensitive) != 0)) {
            continue;
        }
        // Copied first, because removeAt would leave the reference invalid. With remaining at 2,
        // the first take leaves 1 and the second removes the fault; a negative count is not
        // lowered and lasts until clear.
        const Fault found = fault;
        if (fault.remaining > 0 && --fault.remaining == 0) {
            faults_.removeAt(i);
        }
        return found;
    }
    return std::nullopt;
}

namespace {

// Why a fault could never act where it is armed, or empty: every fault the control port accepts
// must be one a test can see happen.
QString inertReason(const Fault& fault)
{
    static const QString websocket = QStringLiteral("/realtime/v1/websocket");
    static const QString objects = QStringLiteral("/storage/v1/object/");
    // True only for a prefix that reaches the full websocket path. A shorter one such as /realtime
    // does not count, since it also covers plain HTTP requests.
    const bool onWebSocket = fault.pathPrefix.startsWith(websocket);
    switch (fault.kind) {
    case Fault::Kind::websocketDrop:
    case Fault::Kind::heartbeatSilence:
        // Compared the other way round: the prefix must be a beginning of the websocket path, so
        // "" and /realtime pass, while anything longer than the path could not match.
        if (!fault.method.isEmpty() || !websocket.startsWith(fault.pathPrefix)) {
            return QStringLiteral("websocket faults act on websocket messages: no method, a path on /realtime/v1/websocket");
        }
        return {};
    case Fault::Kind::delay:
        if (onWebSocket && !fault.method.isEmpty()) {
            return QStringLiteral("websocket replies have no method");
        }
        return {};
    case Fault::Kind::status:
    case Fault::Kind::close:
        if (onWebSocket) {
            return QStringLiteral("the websocket upgrade never gets an HTTP answer to change");
        }
        return {};
    case Fault::Kind::stall:
    case Fault::Kind::truncate:
        // The prefix may be shorter or longer than the objects path: /storage and
        // /storage/v1/object/b/x both pass, /rest does not. HEAD is refused because its answer has
        // no body to stream.
        if ((!fault.method.isEmpty() && fault.method.compare(QStringLiteral("GET"), Qt::CaseInsensitive) != 0) ||
            !(objects.startsWith(fault.pathPrefix) || fault.pathPrefix.startsWith(objects)) ||
            fault.pathPrefix.startsWith(objects + QStringLiteral("info")) || fault.pathPrefix.startsWith(objects + QStringLiteral("list"))) {
            return QStringLiteral("stalls and cuts act on streamed downloads: GET under /storage/v1/object/");
        }
        return {};
    }
    return {};
}

} // namespace

// Missing fields take defaults, so a kind alone can be enough: it acts once, on any method, path
// and scope. The error text is written only on failure, and the pointer must not be null.
std::optional<Fault> faultFromJson(const QJsonObject& object, QString* error)
{
    static const QHash<QString, Fault::Kind> kinds = {
        {QStringLiteral("status"), Fault::Kind::status},
        {QStringLiteral("delay"), Fault::Kind::delay},
        {QStringLiteral("close"), Fault::Kind::close},
        {QStringLiteral("stall"), Fault::Kind::stall},
        {QStringLiteral("truncate"), Fault::Kind::truncate},
        {QStringLiteral("websocket_drop"), Fault::Kind::websocketDrop},
        {QStringLiteral("heartbeat_silence"), Fault::Kind::heartbeatSilence},
    };
    const QString kindName = object.value(QStringLiteral("kind")).toString();
    if (!kinds.contains(kindName)) {
        *error = QStringLiteral("unknown fault kind");
        return std::nullopt;
    }
    Fault fault;
    fault.kind = kinds.value(kindName);
    fault.method = object.value(QStringLiteral("method")).toString();
    fault.pathPrefix = object.value(QStringLiteral("path")).toString();
    fault.scope = object.value(QStringLiteral("scope")).toString();
    fault.status = object.value(QStringLiteral("status")).toInt(500);
    fault.code = object.value(QStringLiteral("code")).toString();
    fault.delayMs = object.value(QStringLiteral("delay_ms")).toInt(0);
    fault.afterBytes = object.value(QStringLiteral("after_bytes")).toInteger(0);
    fault.remaining = object.value(QStringLiteral("times")).toInt(1);
    // Zero times must be refused, because take counts down only from positive values and would let
    // such a fault act without end.
    if (fault.remaining == 0 || fault.status < 100 || fault.status > 599 || fault.delayMs < 0 || fault.afterBytes < 0) {
        *error = QStringLiteral("invalid fault values");
        return std::nullopt;
    }
    if (const QString reason = inertReason(fault); !reason.isEmpty()) {
        *error = QStringLiteral("this fault would never act: ") + reason;
        return std::nullopt;
    }
    return fault;
}

} // namespace backend
