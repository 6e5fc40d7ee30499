/*
 * Reads, compares, searches and wipes values of the codec's variant type. The accessors test which
 * alternative is held and return nothing on a mismatch, while wiping recurses through nested lists
 * and maps.
 */
#include "channels/encodable_value.h"

#include <algorithm>

namespace channels {

std::optional<bool> EncodableValue::asBool() const
{
    if (const auto* b = std::get_if<bool>(this)) {
        return *b;
    }
    return std::nullopt;
}

std::optional<std::int64_t> EncodableValue::asInt() const
{
    if (const auto* i = std::get_if<std::int32_t>(this)) {
        return *i;
    }
    if (const auto* i = std::get_if<std::int64_t>(this)) {
        return *i;
    }
    return std::nullopt;
}

std::optional<double> EncodableValue::asNumber() const
{
    if (const auto* d = std::get_if<double>(this)) {
        return *d;
    }
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (const auto i = asInt()) {
        return static_cast<double>(*i);
    }
    return std::nullopt;
}

bool operator==(const EncodableValue& a, const EncodableValue& b)
{
    // The casts select the variant's own comparison; without them this operator would call itself.
    // The held types must match too, so a 32-bit 5 differs from a 64-bit 5.
    return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
}

const EncodableValue* findKey(const EncodableMap& map, QStringView key)
{
    // A linear scan that skips keys that are not text; with duplicate keys the first entry wins.
    // The returned pointer refers into the map.
    for (const auto& entry : map) {
        if (const auto* text = entry.key.asString(); text != nullptr && *text == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

void wipeByteLists(EncodableValue& value)
{
    if (auto* bytes = std::get_if<Uint8List>(&value)) {
        std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
    } else if (auto* list = std::get_if<EncodableList>(&value)) {
        for (auto& item : *list) {
            wipeByteLists(item);
        }
    } else if (auto* map = std::get_if<EncodableMap>(&value)) {
        for (auto& entry : *map) {
            wipeByteLists(entry.value);
        }
    }
}

EncodableMap makeMap(std::initializer_list<std::pair<QString, EncodableValue>> entries)
{
    EncodableMap map;
    map.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        // Duplicate keys are kept as separate entries.
        map.push_back({EncodableValue(key), value});
    }
    return map;
}

} // namespace channels
