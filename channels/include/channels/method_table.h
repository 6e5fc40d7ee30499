#pragma once

#include "channels/method_channel.h"

#include <QHash>

namespace channels {

// Raised by the argument getters; the method table answers it with "invalid_arguments" and the
// channel's own message.
class InvalidArgumentsException : public std::runtime_error {
public:
    explicit InvalidArgumentsException(const std::string& what) : std::runtime_error(what) {}
};

// Strict, typed access to a call's argument map: a string is never taken for a number, nor text
// for bytes. Arguments that are not a map (or nothing) fail on the first read.
class MethodArguments {
public:
    explicit MethodArguments(const EncodableValue& arguments);

    [[nodiscard]] QString string(QStringView key) const;
    [[nodiscard]] std::optional<QString> optionalString(QStringView key) const;
    [[nodiscard]] Uint8List bytes(QStringView key) const;
    [[nodiscard]] std::int64_t integer(QStringView key) const;
    [[nodiscard]] double number(QStringView key) const;
    [[nodiscard]] std::optional<double> optionalNumber(QStringView key) const;
    [[nodiscard]] bool boolean(QStringView key) const;
    // The raw value, or null when absent.
    [[nodiscard]] const EncodableValue* value(QStringView key) const;

private:
    const EncodableValue& require(QStringView key) const;
    const EncodableMap* map_ = nullptr;
};

// The host-wide conventions of a channel service: methods are matched by their exact name (any
// other, also one differing only in letter case, is "not implemented"); a handler that throws
// InvalidArgumentsException gets "invalid_arguments" with the channel's message; any other
// exception escaping a handler is answered with the fallback code instead of being lost.
class MethodTable {
public:
    explicit MethodTable(QString invalidArgumentsMessage);

    MethodTable& on(const QString& method, MethodCallHandler handler);
    void dispatch(const MethodCall& call, const MethodResultPtr& result) const;
    // A handler for MethodChannel::setMethodCallHandler that dispatches through this table.
    [[nodiscard]] MethodCallHandler handler() const;

private:
    QString invalidArgumentsMessage_;
    QHash<QString, MethodCallHandler> methods_;
};

// For services that run one operation at a time: a second call while one runs is refused with
// the service's own code. The ticket ends the operation when released.
class SingleOperationGate {
public:
    class Ticket {
    public:
        explicit Ticket(std::shared_ptr<bool> busy) : busy_(std::move(busy)) {}
        ~Ticket()
        {
            if (busy_) {
                *busy_ = false;
            }
        }
        Ticket(Ticket&&) = default;
        Ticket& operator=(Ticket&&) = default;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        std::shared_ptr<bool> busy_;
    };

    // A ticket, or nothing when an operation is already running.
    [[nodiscard]] std::optional<Ticket> tryBegin();
    [[nodiscard]] bool busy() const { return *busy_; }

private:
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

} // namespace channels
