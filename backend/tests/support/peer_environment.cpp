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

} // namespace backend::testing
