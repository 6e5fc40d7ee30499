#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace channels {

class EncodableValue;
struct EncodableMapEntry;

using EncodableList = std::vector<EncodableValue>;
// Maps keep the order in which entries were written: peers may rely on it when they encode.
using EncodableMap = std::vector<EncodableMapEntry>;
using Uint8List = std::vector<std::uint8_t>;
using Int32List = std::vector<std::int32_t>;
using Int64List = std::vector<std::int64_t>;
using Float32List = std::vector<float>;
using Float64List = std::vector<double>;

using EncodableVariant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, QString,
                                      Uint8List, Int32List, Int64List, Float32List, Float64List,
                                      EncodableList, EncodableMap>;

// One value of the standard message codec. Accessors are strict: a string is never read as a
// number and text is never read as bytes, because channel arguments are checked by exact type.
class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    EncodableValue() = default;
    EncodableValue(const char* text) : EncodableVariant(QString::fromUtf8(text)) {}
    EncodableValue(int value) : EncodableVariant(static_cast<std::int32_t>(value)) {}

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
    [[nodiscard]] std::optional<bool> asBool() const;
    // Either integer width; never a double.
    [[nodiscard]] std::optional<std::int64_t> asInt() const;
    // A double, or an integer of either width (the codec sends whole numbers as integers).
    [[nodiscard]] std::optional<double> asNumber() const;
    [[nodiscard]] const QString* asString() const { return std::get_if<QString>(this); }
    [[nodiscard]] const Uint8List* asBytes() const { return std::get_if<Uint8List>(this); }
    [[nodiscard]] const EncodableList* asList() const { return std::get_if<EncodableList>(this); }
    [[nodiscard]] const EncodableMap* asMap() const { return std::get_if<EncodableMap>(this); }
    [[nodiscard]] Uint8List* asBytes() { return std::get_if<Uint8List>(this); }

    friend bool operator==(const EncodableValue& a, const EncodableValue& b);
};

struct EncodableMapEntry {
    EncodableValue key;
    EncodableValue value;
    friend bool operator==(const EncodableMapEntry&, const EncodableMapEntry&) = default;
};

// The entry whose key is the given text, or null when there is none.
const EncodableValue* findKey(const EncodableMap& map, QStringView key);

// Overwrites with zeros every byte list inside the value (at any depth), so document bytes that
// travelled in a call do not stay behind in freed memory.
void wipeByteLists(EncodableValue& value);

// Builds a map from text keys in the order given.
EncodableMap makeMap(std::initializer_list<std::pair<QString, EncodableValue>> entries);

} // namespace channels
