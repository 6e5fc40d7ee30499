#pragma once

#include <optional>
#include <type_traits>

#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {

// Runs `action`; a failure of the object layer's own kinds (malformed input, an unsupported filter,
// a read outside a buffer) gives none. Password and encryption failures and programming errors
// pass through.
template <class Action> auto absorbLayerFailure(Action&& action) -> std::optional<std::invoke_result_t<Action>>
{
    try {
        return action();
    } catch (const CosParseException&) {
    } catch (const UnsupportedFilterException&) {
    } catch (const RangeError&) {
    }
    return std::nullopt;
}

} // namespace pdf::detail
