// Guards the wire format against values that do not survive a round trip and against malformed
// messages that would crash or be half-read instead of being refused.
#include <channels/standard_codec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace channels;

namespace {

// Takes ints so that tests can write bytes above 127, such as 0xf0, without a cast at each use;
// every value is cut down to one byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

} // namespace

// Encodes and decodes each sample and compares the result with the original. The samples sit where
// the encoding changes: integers that fit 32 bits and ones that need 64, text with one-, three-
// and five-byte sizes, and an empty string, byte array and list.
TEST(StandardMessageCodec, EveryValueKindSurvivesARoundTrip)
{
    const std::vector<EncodableValue> values = {
        EncodableValue(),
        EncodableValue(true),
        EncodableValue(false),
        EncodableValue(std::int32_t{-7}),
        EncodableValue(std::numeric_limits<std::int32_t>::min()),
        EncodableValue(std::int64_t{1} << 40),
        EncodableValue(std::numeric_limits<std::int64_t>::max()),
        EncodableValue(3.25),
        EncodableValue(-0.0),
        EncodableValue(std::numeric_limits<double>::infinity()),
        EncodableValue(QString()),
        EncodableValue(QStringLiteral("ñandú — 日本 🙂")),
        EncodableValue(QString(300, QLatin1Char('x'))),     // three-byte size
        EncodableValue(QString(70000, QLatin1Char('y'))),   // five-byte size
        EncodableValue(Uint8List{}),
        EncodableValue(Uint8List{0, 1, 2, 255}),
        EncodableValue(Int32List{1, -2, 3}),
        EncodableValue(Int64List{std::int64_t{1} << 50, -1}),
        EncodableValue(Float32List{1.5f, -2.25f}),
        EncodableValue(Float64List{0.1, 1e300}),
        EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a"), EncodableValue(EncodableList{})}),
        EncodableValue(makeMap({{QStringLiteral("b"), 1}, {QStringLiteral("a"), EncodableValue(Uint8List{9})}})),
        EncodableValue(EncodableMap{{EncodableValue(std::int32_t{5}), EncodableValue(true)}}),
    };
    for (const auto& value : values) {
        const QByteArray encoded = StandardMessageCodec::encode(value);
        // A failure prints at most 64 hex digits, the first 32 bytes of the message, so that the
        // 70000-character text does not flood the log.
        EXPECT_EQ(StandardMessageCodec::decode(encoded), value) << encoded.toHex().left(64).toStdString();
    }
    // NaN never equals itself; check it on its own.
    const auto nan = StandardMessageCodec::decode(StandardMessageCodec::encode(EncodableValue(std::nan(""))));
    EXPECT_TRUE(std::isnan(*nan.asNumber()));
}

// Compares the output with literal bytes, because a round trip would still pass if encoder and
// decoder changed the format together.
TEST(StandardMessageCodec, WireFormatMatchesTheStandardLayout)
{
    // Type byte 3, then the 32-bit value with its lowest byte first.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::int32_t{1})), bytes({3, 1, 0, 0, 0}));
    // A double is aligned to 8 bytes from the start of the message.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(1.0)), bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
    // The size counts UTF-8 bytes, not characters: é takes two (0xc3 0xa9), so the two letters
    // give 3.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue("hé")), bytes({7, 3, 'h', 0xc3, 0xa9}));
    // A length of 254 cannot stand as a single byte, since 254 marks a longer size: the marker
    // comes first, then the length in two bytes, lowest first (254, 0).
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(QString(254, QLatin1Char('a')))).left(4), bytes({7, 254, 254, 0}));
    // Maps keep the order in which entries were written.
    EXPECT_EQ(StandardMessageCodec::encode(makeMap({{QStringLiteral("z"), {}}, {QStringLiteral("a"), {}}})),
              bytes({13, 2, 7, 1, 'z', 0, 7, 1, 'a', 0}));
}

TEST(StandardMessageCodec, MalformedMessagesAreRefused)
{
    // Each pair 12, 1 opens a list of one element, and the final 0 is a null inside the innermost
    // list. The message is complete apart from its depth, so only the depth limit can refuse it.
    QByteArray deep;
    for (int i = 0; i < StandardMessageCodec::maxDepth + 2; ++i) {
        deep.append(bytes({12, 1}));
    }
    deep.append(static_cast<char>(0));

    // Each message breaks one rule. The int64 list, for example, announces 3 elements, pads to
    // offset 8 and then holds 8 of the 24 bytes it needs. In the UTF-8 case 0xc3 wants a
    // continuation byte and 0x28 is not one. The left-over case is a full null value followed by
    // one byte too many.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"unknown type", bytes({99})},
        {"large integer", bytes({5, 1, '1'})},
        {"truncated int32", bytes({3, 1, 0})},
        {"truncated int64", bytes({4, 1, 0, 0, 0})},
        {"truncated double padding", bytes({6, 0, 0})},
        {"string longer than message", bytes({7, 10, 'a'})},
        {"invalid utf-8", bytes({7, 2, 0xc3, 0x28})},
        {"truncated three-byte size", bytes({7, 254, 1})},
        {"huge five-byte size", bytes({8, 255, 0xff, 0xff, 0xff, 0x7f})},
        {"list count beyond data", bytes({12, 200, 0})},
        {"map count beyond data", bytes({13, 3, 0, 0})},
        {"int64 list beyond data", bytes({10, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"bytes left over", bytes({0, 0})},
        {"nesting too deep", deep},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_THROW((void)StandardMessageCodec::decode(message), CodecException) << name;
    }
}

TEST(StandardMethodCodec, CallsAndEnvelopesRoundTripAndRefuseMalformedOnes)
{
    const MethodCall call{QStringLiteral("printPdf"), makeMap({{QStringLiteral("name"), "a.pdf"}})};
    const MethodCall back = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
    EXPECT_EQ(back.method, call.method);
    EXPECT_EQ(back.arguments, call.arguments);

    const MethodReply ok = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(true));
    EXPECT_EQ(ok.kind, MethodReply::Kind::success);
    EXPECT_EQ(ok.result, EncodableValue(true));

    const MethodReply error = StandardMethodCodec::decodeEnvelope(
        StandardMethodCodec::encodeErrorEnvelope({QStringLiteral("print_in_progress"), QStringLiteral("Ya hay una impresión en curso."), {}}));
    EXPECT_EQ(error.kind, MethodReply::Kind::error);
    EXPECT_EQ(error.error.code, QStringLiteral("print_in_progress"));
    EXPECT_EQ(error.error.message, QStringLiteral("Ya hay una impresión en curso."));

    // An empty reply is how the other side says that it has no such method, so it must decode to a
    // kind of its own and not throw.
    EXPECT_EQ(StandardMethodCodec::decodeEnvelope({}).kind, MethodReply::Kind::notImplemented);

    // An int32 stands where the method name belongs, followed by null arguments; the bytes
    // themselves are well formed.
    EXPECT_THROW((void)StandardMethodCodec::decodeMethodCall(bytes({3, 1, 0, 0, 0, 0})), CodecException);  // name not text
    EXPECT_THROW((void)StandardMethodCodec::decodeEnvelope(bytes({2, 0})), CodecException);              // unknown kind
    // Kind 1 is an error envelope; its code is an int32 here, while the message and details are
    // plain nulls.
    EXPECT_THROW((void)StandardMethodCodec::decodeEnvelope(bytes({1, 3, 1, 0, 0, 0, 0, 0})), CodecException); // code not text
}
