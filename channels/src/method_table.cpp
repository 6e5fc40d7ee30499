/*
 * Routes decoded calls to handlers by method name and gives those handlers typed access to their
 * arguments. MethodArguments getters throw InvalidArgumentsException for a missing or wrongly
 * typed value, so a handler can read its arguments in a straight line. MethodTable::dispatch
 * catches that and other standard exceptions and turns them into error replies, unless the handler
 * has already answered. SingleOperationGate lets a handler turn down a second operation while its
 * busy flag is set.
 */
#include "channels/method_table.h"

#include <QLoggingCategory>

namespace channels {
namespace {

Q_LOGGING_CATEGORY(lcTable, "velmora.channels")

[[noreturn]] void invalid(QStringView key, const char* what)
{
    throw InvalidArgumentsException("argument " + key.toString().toStdString() + " " + what);
}

} // namespace

// Keeps a pointer into the given value, which must outlive this object. Anything but a map gives
// null, and each key then counts as missing.
MethodArguments::MethodArguments(const EncodableValue& arguments) : map_(arguments.asMap()) {}

const EncodableValue* MethodArguments::value(QStringView key) const
{
    return map_ == nullptr ? nullptr : findKey(*map_, key);
}

const EncodableValue& MethodArguments::require(QStringView key) const
{
    const EncodableValue* v = value(key);
    // An explicit null is treated like an absent key.
    if (v == nullptr || v->isNull()) {
        invalid(key, "is missing");
    }
    return *v;
}

QString MethodArguments::string(QStringView key) const
{
    const QString* text = require(key).asString();
    if (text == nullptr) {
        invalid(key, "is not text");
    }
    return *text;
}

std::optional<QString> MethodArguments::optionalString(QStringView key) const
{
    const EncodableValue* v = value(key);
    if (v == nullptr || v->isNull()) {
        return std::nullopt;
    }
    if (v->asString() == nullptr) {
        invalid(key, "is not text");
    }
    return *v->asString();
}

Uint8List MethodArguments::bytes(QStringView key) const
{
    const Uint8List* data = require(key).asBytes();
    if (data == nullptr) {
        invalid(key, "is not byte data");
    }
    return *data;
}

std::int64_t MethodArguments::integer(QStringView key) const
{
    const auto n = require(key).asInt();
    if (!n) {
        invalid(key, "is not an integer");
    }
    return *n;
}

double MethodArguments::number(QStringView key) const
{
    const auto n = require(key).asNumber();
    if (!n) {
        invalid(key, "is not a number");
    }
    return *n;
}

std::optional<double> MethodArguments::optionalNumber(QStringView key) const
{
    const EncodableValue* v = value(key);
    if (v == nullptr || v->isNull()) {
        return std::nullopt;
    }
    // Absent and null are settled above, so number can now throw for a wrong type alone.
    return number(key);
}

bool MethodArguments::boolean(QStringView key) const
{
    const auto b = require(key).asBool();
    if (!b) {
        invalid(key, "is not a boolean");
    }
    return *b;
}

MethodTable::MethodTable(QString invalidArgumentsMessage) : invalidArgumentsMessage_(std::move(invalidArgumentsMessage)) {}

MethodTable& MethodTable::on(const QString& method, MethodCallHandler handler)
{
    // Registering the same name again replaces the earlier handler.
    methods_.insert(method, std::move(handler));
    return *this;
}

void MethodTable::dispatch(const MethodCall& call, const MethodResultPtr& result) const
{
    const auto it = methods_.constFind(call.method);
    if (it == methods_.constEnd()) {
        result->notImplemented();
        return;
    }
    try {
        it.value()(call, result);
    } catch (const InvalidArgumentsException& e) {
        // The precise reason goes to the debug log; the caller receives the table's general
        // message.
        qCDebug(lcTable) << call.method << e.what();
        // The handler may have answered before it threw, and that first answer stands.
        if (!result->answered()) {
            result->error(QStringLiteral("invalid_arguments"), invalidArgumentsMessage_);
        }
    } catch (const std::exception& e) {
        qCWarning(lcTable) << "handler of" << call.method << "failed:" << e.what();
        if (!result->answered()) {
            result->error(QStringLiteral("internal_error"), QString::fromUtf8(e.what()));
        }
    }
}

MethodCallHandler MethodTable::handler() const
{
    // The lambda holds a copy of the table, so the table may be destroyed afterwards, and later
    // calls to on do not reach this handler.
    return [table = *this](const MethodCall& call, MethodResultPtr result) { table.dispatch(call, result); };
}

std::optional<SingleOperationGate::Ticket> SingleOperationGate::tryBegin()
{
    if (*busy_) {
        return std::nullopt;
    }
    *busy_ = true;
    // The ticket receives the pointer to the flag, so it shares the gate's state instead of a
    // snapshot.
    return Ticket(busy_);
}

} // namespace channels
