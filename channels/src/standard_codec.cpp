/*
 * Converts EncodableValue trees to and from the tagged binary format of Flutter's standard codec,
 * and frames method calls and reply envelopes with it. Writer appends a type byte and payload for
 * each value, and Reader walks the same layout with a bounds check before each read. Both count
 * alignment from the start of the whole message, so the parts of a call or envelope must go
 * through one Writer or one Reader in order. The decoders throw CodecException for malformed input
 * and for bytes left over at the end.
 */
#include "channels/standard_codec.h"

#include <QStringDecoder>

#include <bit>
#include <cstring>
#include <limits>

namespace channels {
namespace {

// These numbers travel on the wire, so changing one breaks communication with the other side.
// kLargeInt is listed so that the reader can refuse it by name.
enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Numbers and typed lists are copied in the host's byte order, which has to match the
// little-endian wire format.
static_assert(std::endian::native == std::endian::little, "the codec is written for little-endian hosts");

class Writer {
public:
    void byte(std::uint8_t b) { out_.append(static_cast<char>(b)); }
    void raw(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), static_cast<qsizetype>(size)); }
    template <typename T> void scalar(T value) { raw(&value, sizeof value); }
    void size(std::size_t n)
    {
        // Lengths up to 253 fit in one byte; 254 and 255 announce a wider field. So 200 is written
        // as C8, 300 as FE 2C 01, and 70000 as FF 70 11 01 00.
        if (n < 254) {
            byte(static_cast<std::uint8_t>(n));
        } else if (n <= 0xffff) {
            byte(254);
            scalar(static_cast<std::uint16_t>(n));
        } else {
            if (n > std::numeric_limits<std::uint32_t>::max()) {
                throw CodecException("value too large to encode");
            }
            byte(255);
            scalar(static_cast<std::uint32_t>(n));
        }
    }
    // Pads with zeros to a multiple of the alignment, counted from the start of the message. A
    // double in a success envelope follows the flag and type bytes, so at position 2 it gets six
    // zeros and starts at 8.
    void align(std::size_t alignment)
    {
        while (static_cast<std::size_t>(out_.size()) % alignment != 0) {
            byte(0);
        }
    }
    template <typename T> void typedList(std::uint8_t type, const std::vector<T>& list)
    {
        byte(type);
        size(list.size());
        // The padding comes after the count, and is written for an empty list too, because the
        // reader skips it before looking at the elements. An Int32List{1} is 09 01 00 00 followed
        // by four data bytes.
        align(sizeof(T));
        raw(list.data(), list.size() * sizeof(T));
    }

    void value(const EncodableValue& v)
    {
        std::visit(
            [this](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    byte(kNull);
                } else if constexpr (std::is_same_v<T, bool>) {
                    byte(x ? kTrue : kFalse);
                } else if constexpr (std::is_same_v<T, std::int32_t>) {
                    // The stored width is kept: a small number held as 64 bits is still sent as
                    // kInt64, so the receiver sees the type the sender chose.
                    byte(kInt32);
                    scalar(x);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    byte(kInt64);
                    scalar(x);
                } else if constexpr (std::is_same_v<T, double>) {
                    byte(kFloat64);
                    // Doubles are aligned, while the two integer types above follow their type
                    // byte directly. The reader relies on the same difference.
                    align(8);
                    scalar(x);
                } else if constexpr (std::is_same_v<T, QString>) {
                    const QByteArray utf8 = x.toUtf8();
                    byte(kString);
                    // The length counts UTF-8 bytes, not characters: "é" is one QChar but has
                    // length 2 here.
                    size(static_cast<std::size_t>(utf8.size()));
                    raw(utf8.constData(), static_cast<std::size_t>(utf8.size()));
                } else if constexpr (std::is_same_v<T, Uint8List>) {
                    typedList(kUint8List, x);
                } else if constexpr (std::is_same_v<T, Int32List>) {
                    typedList(kInt32List, x);
                } else if constexpr (std::is_same_v<T, Int64List>) {
                    typedList(kInt64List, x);
                } else if constexpr (std::is_same_v<T, Float32List>) {
                    typedList(kFloat32List, x);
                } else if constexpr (std::is_same_v<T, Float64List>) {
                    typedList(kFloat64List, x);
                } else if constexpr (std::is_same_v<T, EncodableList>) {
                    byte(kList);
                    size(x.size());
                    for (const auto& item : x) {
                        value(item);
                    }
                } else if constexpr (std::is_same_v<T, EncodableMap>) {
                    byte(kMap);
                    size(x.size());
                    // Entries go out in stored order, each key directly before its value.
                    for (const auto& entry : x) {
                        value(entry.key);
                        value(entry.value);
                    }
                }
            },
            static_cast<const EncodableVariant&>(v));
    }

    // Hands over the buffer and ends the writer's use, since alignment depends on what has been
    // written so far.
    QByteArray take() { return std::move(out_); }

private:
    QByteArray out_;
};

// Reads forward through a message it does not own, so the QByteArray must stay alive and unchanged
// meanwhile. pos_ never passes size_; the bounds checks subtract the two and depend on that.
class Reader {
public:
    explicit Reader(const QByteArray& in) : data_(reinterpret_cast<const std::uint8_t*>(in.constData())), size_(static_cast<std::size_t>(in.size())) {}

    [[nodiscard]] bool atEnd() const { return pos_ == size_; }

    std::uint8_t byte()
    {
        need(1);
        return data_[pos_++];
    }
    template <typename T> T scalar()
    {
        need(sizeof(T));
        T value;
        // The position may not be a multiple of the type's size, as with integers, so the bytes
        // are copied instead of read through a cast pointer.
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    std::size_t size()
    {
        // Reverses Writer::size. A short length in a wide field is accepted as well: FE 05 00
        // reads as 5.
        const std::uint8_t first = byte();
        if (first < 254) {
            return first;
        }
        if (first == 254) {
            return scalar<std::uint16_t>();
        }
        return scalar<std::uint32_t>();
    }
    void align(std::size_t alignment)
    {
        // At position 2 with alignment 8, mod is 2 and six bytes are skipped. Their values are not
        // examined.
        const std::size_t mod = pos_ % alignment;
        if (mod != 0) {
            need(alignment - mod);
            pos_ += alignment - mod;
        }
    }
    template <typename T> std::vector<T> typedList()
    {
        const std::size_t count = size();
        align(sizeof(T));
        // Dividing the remaining bytes avoids the overflow that count * sizeof(T) could cause, and
        // the check comes before the allocation. With 10 bytes left, 10 / 8 allows one 64-bit
        // element, so a count of 2 is refused.
        if (count > (size_ - pos_) / sizeof(T)) {
            throw CodecException("typed list runs past the end of the message");
        }
        std::vector<T> list(count);
        // An empty vector may return a null data pointer, which memcpy must not be given.
        if (count != 0) {
            std::memcpy(list.data(), data_ + pos_, count * sizeof(T));
        }
        pos_ += count * sizeof(T);
        return list;
    }

    EncodableValue value(int depth)
    {
        // Lists and maps recurse with depth + 1, so this limit keeps a deeply nested message from
        // exhausting the stack.
        if (depth > StandardMessageCodec::maxDepth) {
            throw CodecException("message nested too deeply");
        }
        const std::uint8_t type = byte();
        switch (type) {
        case kNull:
            return {};
        case kTrue:
            return true;
        case kFalse:
            return false;
        case kInt32:
            return scalar<std::int32_t>();
        case kInt64:
            return scalar<std::int64_t>();
        case kFloat64:
            align(8);
            return scalar<double>();
        case kString: {
            const std::size_t n = size();
            need(n);
            // Stateless makes a multi-byte sequence cut off at the end count as an error, instead
            // of being kept for a next chunk that will not come.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder(QByteArrayView(data_ + pos_, static_cast<qsizetype>(n)));
            // The decoder does its work while converting to QString, so the error flag means
            // something only after that line.
            if (decoder.hasError()) {
                throw CodecException("string is not valid UTF-8");
            }
            pos_ += n;
            return text;
        }
        case kUint8List:
            return typedList<std::uint8_t>();
        case kInt32List:
            return typedList<std::int32_t>();
        case kInt64List:
            return typedList<std::int64_t>();
        case kFloat32List:
            return typedList<float>();
        case kFloat64List:
            return typedList<double>();
        case kList: {
            const std::size_t n = size();
            // Every element takes at least one byte, so a count beyond the rest is a lie.
            if (n > size_ - pos_) {
                throw CodecException("list runs past the end of the message");
            }
            EncodableList list;
            list.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                list.push_back(value(depth + 1));
            }
            return list;
        }
        case kMap: {
            const std::size_t n = size();
            // An entry needs at least one byte for its key and one for its value, so 5 remaining
            // bytes allow at most 2 entries. This also bounds the reserve below.
            if (n > (size_ - pos_) / 2) {
                throw CodecException("map runs past the end of the message");
            }
            EncodableMap map;
            map.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                EncodableValue key = value(depth + 1);
                EncodableValue item = value(depth + 1);
                // Entries are appended as they come, so repeated keys are all kept, in message
                // order.
                map.push_back({std::move(key), std::move(item)});
            }
            return map;
        }
        case kLargeInt:
            throw CodecException("large integers are not supported");
        default:
            throw CodecException("unknown type byte " + std::to_string(type));
        }
    }

private:
    void need(std::size_t n) const
    {
        // Comparing with the remainder avoids pos_ + n, which could wrap around for a huge n.
        if (n > size_ - pos_) {
            throw CodecException("message is truncated");
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

EncodableValue decodeWhole(const QByteArray& message, Reader& reader)
{
    (void)message;
    EncodableValue v = reader.value(0);
    // Leftover bytes mean that the sender and this reader disagree about the layout, so the value
    // is not accepted.
    if (!reader.atEnd()) {
        throw CodecException("bytes left over after the value");
    }
    return v;
}

} // namespace

QByteArray StandardMessageCodec::encode(const EncodableValue& value)
{
    Writer w;
    w.value(value);
    return w.take();
}

EncodableValue StandardMessageCodec::decode(const QByteArray& message)
{
    Reader r(message);
    return decodeWhole(message, r);
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call)
{
    Writer w;
    // Name and arguments share one writer, because padding in the arguments depends on the length
    // of the name. Encoding them apart and joining the results would misplace it.
    w.value(call.method);
    w.value(call.arguments);
    return w.take();
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& message)
{
    Reader r(message);
    EncodableValue method = r.value(0);
    const QString* name = method.asString();
    if (name == nullptr) {
        throw CodecException("method name is not a string");
    }
    // Braces evaluate left to right. The name is copied out of method, and the arguments are then
    // read from where the name ended.
    MethodCall call{*name, r.value(0)};
    if (!r.atEnd()) {
        throw CodecException("bytes left over after the method call");
    }
    return call;
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result)
{
    Writer w;
    w.byte(0);
    w.value(result);
    return w.take();
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const MethodError& error)
{
    Writer w;
    w.byte(1);
    w.value(error.code);
    // A missing message is written as null, not left out, so the decoder can count on three values
    // after the flag.
    w.value(error.message ? EncodableValue(*error.message) : EncodableValue());
    w.value(error.details);
    return w.take();
}

MethodReply StandardMethodCodec::decodeEnvelope(const QByteArray& message)
{
    MethodReply reply;
    // An empty message is not an error: it gives the default reply, as a missing one does in
    // MethodChannel::invokeMethod.
    if (message.isEmpty()) {
        return reply;
    }
    Reader r(message);
    const std::uint8_t flag = r.byte();
    if (flag == 0) {
        reply.kind = MethodReply::Kind::success;
        reply.result = r.value(0);
    } else if (flag == 1) {
        reply.kind = MethodReply::Kind::error;
        EncodableValue code = r.value(0);
        EncodableValue text = r.value(0);
        // The code must be text, and the message must be text or null. Details may be any value,
        // so they are read without a type check.
        if (code.asString() == nullptr || (!text.isNull() && text.asString() == nullptr)) {
            throw CodecException("malformed error envelope");
        }
        reply.error.code = *code.asString();
        if (!text.isNull()) {
            reply.error.message = *text.asString();
        }
        reply.error.details = r.value(0);
    } else {
        throw CodecException("unknown envelope kind");
    }
    if (!r.atEnd()) {
        throw CodecException("bytes left over after the envelope");
    }
    return reply;
}

} // namespace channels
