#pragma once

#include <unistd.h>

namespace app::testing {

// Permissions bind root only when it gives up its effective id, so a root test run acts as
// "nobody" while the refused step runs (worker threads included).
class WithoutPrivileges {
public:
    WithoutPrivileges()
    {
        if (::geteuid() == 0) {
            dropped_ = ::seteuid(65534) == 0;
        }
    }
    ~WithoutPrivileges()
    {
        if (dropped_) {
            (void)::seteuid(0);
        }
    }
    WithoutPrivileges(const WithoutPrivileges&) = delete;
    WithoutPrivileges& operator=(const WithoutPrivileges&) = delete;

private:
    bool dropped_ = false;
};

} // namespace app::testing
