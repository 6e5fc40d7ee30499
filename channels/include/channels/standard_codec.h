#pragma once

#include "channels/encodable_value.h"

#include <QByteArray>

#include <stdexcept>

namespace channels {

// Raised for a message that is not a well-formed encoding; the message names what is wrong.
class CodecException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The standard message codec: little-endian, sizes in one, three or five bytes, 8-byte values and
// typed lists aligned to their element size from the start of the message.
class StandardMessageCodec {
public:
    // Nesting deeper than this is refused when decoding, so hostile input cannot exhaust the stack.
    static constexpr int maxDepth = 64;

    [[nodiscard]] static QByteArray encode(const EncodableValue& value);
    // Refuses truncated data, unknown type bytes, invalid UTF-8, sizes past the end, excessive
    // nesting and bytes left over after the value.
    [[nodiscard]] static EncodableValue decode(const QByteArray& message);
};

struct MethodCall {
    QString method;
    EncodableValue arguments;
};

struct MethodError {
    QString code;
    std::optional<QString> message;
    EncodableValue details;
};

// What a call got back. `notImplemented` is the empty reply of a handler that does not serve the
// method, or of a channel without a handler.
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    EncodableValue result;
    MethodError error;
};

class StandardMethodCodec {
public:
    [[nodiscard]] static QByteArray encodeMethodCall(const MethodCall& call);
    [[nodiscard]] static MethodCall decodeMethodCall(const QByteArray& message);
    [[nodiscard]] static QByteArray encodeSuccessEnvelope(const EncodableValue& result);
    [[nodiscard]] static QByteArray encodeErrorEnvelope(const MethodError& error);
    // An empty message is "not implemented".
    [[nodiscard]] static MethodReply decodeEnvelope(const QByteArray& message);
};

} // namespace channels
