#pragma once

#include "support/dev_server_control.h"

#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace backend::testing {

// Runs one scenario script of tests/js with Node.js against the run's server (the test CA
// trusted through NODE_EXTRA_CA_CERTS) and returns the steps it printed. None, with the reason,
// when Node.js or the installed client is missing.
std::optional<QJsonArray> runCrossCheck(const DevServerControl& server, const QString& script,
                                        const QList<QPair<QString, QString>>& environment, QString* reason);

} // namespace backend::testing
