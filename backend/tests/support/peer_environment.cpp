/*
 * Reads the peers file once per process and answers lookups from that copy. A missing file gives
 * an empty table, so lookups then return nothing, and later changes to the file are not seen.
 */
#include "support/peer_environment.h"

#include <QFile>
#include <QHash>

namespace backend::testing {

namespace {

QHash<QString, QString> readPeerFile()
{
    QHash<QString, QString> values;
    QFile file(QStringLiteral(VELMORA_BINARY_DIR "/peers/private/peers.env"));
    if (!file.open(QIODevice::ReadOnly)) {
        return values;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Only the first = splits the line, so "KEY=a=b" gives the value "a=b". Lines without a
        // key are skipped, and a repeated key keeps its last value.
        if (equals > 0) {
            values.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return values;
}

} // namespace

std::optional<QString> peerValue(const QString& key)
{
    static const QHash<QString, QString> values = readPeerFile();
    const auto found = values.constFind(key);
    if (found == values.constEnd() || found->isEmpty()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<DavPeer> davPeer(QString* reason)
{
    const auto value = [](const char* key) { return peerValue(QString::fromLatin1(key)).value_or(QString()); };
    // The values fill DavPeer by position, so their order must follow its fields.
    DavPeer peer{value("VELMORA_DAV_URL"),    value("VELMORA_DAV_LOGIN"), value("VELMORA_DAV_USER"),
                 value("VELMORA_DAV_APP_PASSWORD"), value("VELMORA_DAV_CA"), value("VELMORA_DAV_FOLDER"),
                 value("VELMORA_DAV_ACCESS_LOG")};
    // Only these three fields are required; the others may come back empty. `reason` is written
    // without a check, so it must not be null.
    if (peer.instanceUrl.isEmpty() || peer.appPassword.isEmpty() || peer.folder.isEmpty()) {
        *reason = QStringLiteral("no WebDAV peer: run scripts/peers start (with apache2 installed)");
        return std::nullopt;
    }
    return peer;
}

} // namespace backend::testing
