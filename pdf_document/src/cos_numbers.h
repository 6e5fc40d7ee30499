#pragma once

// Numbers and names read from resolved objects, for the readers of resources and dictionaries.

#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf::detail {

// An integer or real as a double; none for anything else.
inline std::optional<double> numberOf(const CosObjectPtr& object)
{
    if (const auto* integer = object ? object->as<CosInteger>() : nullptr) {
        return static_cast<double>(integer->value());
    }
    if (const auto* real = object ? object->as<CosReal>() : nullptr) {
        return real->value();
    }
    return std::nullopt;
}

// A name's value; none for anything else.
inline std::optional<std::string> nameOf(const CosObjectPtr& object)
{
    const auto* name = object ? object->as<CosName>() : nullptr;
    return name ? std::optional<std::string>(name->value()) : std::nullopt;
}

// The numbers of an array, references resolved; none unless it is an array of numbers only.
inline std::optional<std::vector<double>> numbersOf(CosDocument& cos, const CosObjectPtr& object)
{
    const auto array = cosCast<CosArray>(cos.resolve(object));
    if (!array) {
        return std::nullopt;
    }
    std::vector<double> values;
    values.reserve(array->size());
    for (const auto& item : array->items()) {
        const auto value = numberOf(cos.resolve(item));
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

} // namespace pdf::detail
