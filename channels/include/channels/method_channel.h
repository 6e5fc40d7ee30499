#pragma once

#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace channels {

// A channel error answered by the other side.
class PlatformException : public std::runtime_error {
public:
    explicit PlatformException(MethodError error);
    [[nodiscard]] const QString& code() const { return error_.code; }
    [[nodiscard]] const std::optional<QString>& message() const { return error_.message; }
    [[nodiscard]] const EncodableValue& details() const { return error_.details; }

private:
    MethodError error_;
};

// The other side has no handler for the channel, or its handler does not serve the method.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString& channel, const QString& method);
};

// The handler's side of one call: answered exactly once. A second answer is refused (and
// returns false); a result dropped unanswered answers the error "unanswered".
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    bool success(const EncodableValue& result = {});
    bool error(const QString& code, const std::optional<QString>& message = std::nullopt,
               const EncodableValue& details = {});
    bool notImplemented();
    [[nodiscard]] bool answered() const { return answered_; }

private:
    bool answer(std::optional<QByteArray> message);

    BinaryReply reply_;
    bool answered_ = false;
};

// Shared so that work finishing later (a worker, a dialog) can hold the result; still one answer.
using MethodResultPtr = std::shared_ptr<MethodResult>;
using MethodCallHandler = std::function<void(const MethodCall&, MethodResultPtr)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, QString name);
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    [[nodiscard]] const QString& name() const { return name_; }

    // Installs the handler of this side; an empty handler removes it. A message that is not a
    // well-formed method call is answered "invalid_arguments".
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls the other side. Throws PlatformException for an error reply, MissingPluginException
    // for "not implemented" or no handler, CodecException for a reply that cannot be decoded.
    [[nodiscard]] QCoro::Task<EncodableValue> invokeMethod(QString method, EncodableValue arguments = {}) const;
    // The same call with a callback instead of a task.
    void invokeMethod(const QString& method, const EncodableValue& arguments,
                      std::function<void(MethodReply)> onReply) const;

private:
    BinaryMessenger& messenger_;
    QString name_;
    bool hasHandler_ = false;
};

} // namespace channels
