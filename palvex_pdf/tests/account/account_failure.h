#pragma once

#include "palvex_pdf/account/velmora_account_exception.h"

#include <functional>
#include <optional>

namespace app::testing {

// The code of the account failure the body ends with; nothing when it succeeds. Any other
// failure passes on and fails the test.
inline std::optional<VelmoraAccountErrorCode> accountFailureCode(const std::function<void()>& body)
{
    try {
        body();
    } catch (const VelmoraAccountException& e) {
        return e.code();
    }
    return std::nullopt;
}

} // namespace app::testing
