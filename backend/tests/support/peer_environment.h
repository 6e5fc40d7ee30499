#pragma once

#include <QString>

#include <optional>

namespace backend::testing {

// The addresses scripts/peers wrote for this run (build/test/peers/private/peers.env): one KEY=value per line.
// None when the peers were not started, so a test can skip with the reason.
std::optional<QString> peerValue(const QString& key);

// The WebDAV peer of this run: Apache with mod_dav serving one user's files the way a Nextcloud
// server lays them out, over TLS signed by the run's CA.
struct DavPeer {
    QString instanceUrl; // "https://127.0.0.1:<port>/<instance path>"
    QString loginName;
    QString userId;
    QString appPassword;
    QString caFile;
    QString folder;    // the user's files on disk, as the server serves them
    QString accessLog; // one line a request: method, path, status, body bytes
};

// None, with the reason in `reason`, when the peers were not started or Apache is not installed.
std::optional<DavPeer> davPeer(QString* reason);

} // namespace backend::testing
