#pragma once

#include "palvex_pdf/core/strict_json.h"

#include <QString>

#include <optional>

// Typed access to the fields of the library's JSON records. A missing required field or a value
// of another JSON type is a TypeError, as the index reader classifies it.
namespace app::library_json {

// The object itself; anything else is a TypeError.
const OrderedJson& requireObject(const OrderedJson& value, const char* what);
QString requireString(const OrderedJson& object, const char* key);
// Absent or null gives nothing.
std::optional<QString> optionalString(const OrderedJson& object, const char* key);
// Absent or null gives `fallback`.
bool optionalBool(const OrderedJson& object, const char* key, bool fallback);
// A text value, or JSON null for nothing.
OrderedJson stringOrNull(const std::optional<QString>& value);

} // namespace app::library_json
