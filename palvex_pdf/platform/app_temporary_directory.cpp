/*
 * Returns the private temporary root through an awaitable task, without suspending.
 */
#include "palvex_pdf/platform/app_temporary_directory.h"

#include "palvex_pdf/core/private_temp.h"

namespace app {

QCoro::Task<QString> getAppTemporaryDirectory()
{
    co_return privateTempRoot();
}

} // namespace app
