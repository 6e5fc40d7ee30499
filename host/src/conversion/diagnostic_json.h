#pragma once

#include <channels/encodable_value.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace host {

// A diagnostic map as JSON with its keys sorted (the log's form). Nothing for values JSON has no
// form for (byte lists, keys that are not text).
std::optional<nlohmann::json> sortedJsonOf(const channels::EncodableValue& value);

} // namespace host
