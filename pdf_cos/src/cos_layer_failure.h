#pragma once

#include <optional>
#include <type_traits>

#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {

// Runs `action`; a failure that bad input causes (malformed syntax, an unsupported filter) gives
// none. Password and encryption failures, usage errors (a RangeError is an engine bug, never bad
// input) and other programming errors pass through.
template <class Action> auto absorbLayerFailure(Action&& action) -> std::optional<std::invoke_result_t<Action>>
{
    try {
        return action();
    } catch (const CosParseException&) {
    } catch (const UnsupportedFilterException&) {
    }
    return std::nullopt;
}

} // namespace pdf::detail
