#pragma once

#include <QCoroTask>
#include <QString>

namespace app {

// The application's temporary directory: the per-user private root (mode 0700), created when
// missing. Previews, conversions and other temporary work keep their folders in it.
QCoro::Task<QString> getAppTemporaryDirectory();

} // namespace app
