/*
 * Turns a channel value into JSON by walking it recursively, trying one kind after another. A
 * single part that cannot be converted makes the whole result empty, so a caller never sees a
 * partial diagnostic.
 */
#include "conversion/diagnostic_json.h"

namespace host {
namespace {

constexpr int maxDepth = 16;

std::optional<nlohmann::json> convert(const channels::EncodableValue& value, int depth)
{
    // The outermost value has depth 0, so values nested 16 levels down still convert and one at
    // level 17 fails everything. The limit also bounds the recursion.
    if (depth > maxDepth) {
        return std::nullopt;
    }
    if (value.isNull()) {
        return nlohmann::json(nullptr);
    }
    if (const auto flag = value.asBool()) {
        return nlohmann::json(*flag);
    }
    // Asked before asNumber, so that whatever counts as an integer is written as one.
    if (const auto integer = value.asInt()) {
        return nlohmann::json(*integer);
    }
    if (const auto number = value.asNumber()) {
        return nlohmann::json(*number);
    }
    if (const QString* text = value.asString()) {
        return nlohmann::json(text->toStdString());
    }
    if (const auto* list = value.asList()) {
        auto array = nlohmann::json::array();
        for (const auto& item : *list) {
            auto converted = convert(item, depth + 1);
            if (!converted) {
                return std::nullopt;
            }
            array.push_back(std::move(*converted));
        }
        return array;
    }
    if (const auto* map = value.asMap()) {
        auto object = nlohmann::json::object();
        for (const auto& entry : *map) {
            const QString* key = entry.key.asString();
            auto converted = convert(entry.value, depth + 1);
            if (key == nullptr || !converted) {
                return std::nullopt;
            }
            // The default JSON object orders its keys itself, which gives the sorted form without
            // a sort here; a repeated key keeps the last value.
            object[key->toStdString()] = std::move(*converted);
        }
        return object;
    }
    return std::nullopt;
}

} // namespace

std::optional<nlohmann::json> sortedJsonOf(const channels::EncodableValue& value) { return convert(value, 0); }

} // namespace host
