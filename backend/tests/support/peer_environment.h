#pragma once

#include <QString>

#include <optional>

namespace backend::testing {

// The addresses scripts/peers wrote for this run (build/test/peers/private/peers.env): one KEY=value per line.
// None when the peers were not started, so a test can skip with the reason.
std::optional<QString> peerValue(const QString& key);

} // namespace backend::testing
