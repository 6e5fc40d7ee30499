#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// One resource of a WebDAV listing, as the server described it.
struct DavRemoteItem {
    // Its segments below the account's file root, percent-decoded; each a safe segment.
    QStringList path;
    bool isCollection = false;
    // The entity tag exactly as the server gave it (entity-decoded and trimmed): a weak tag keeps
    // its "W/", because the server compares it as weak and so must we.
    std::optional<QString> etag;
    // Its size in bytes, when the server gave one as a decimal integer.
    std::optional<qint64> contentLength;
    // When it last changed (UTC), when the server gave a readable HTTP date.
    std::optional<QDateTime> lastModified;

    friend bool operator==(const DavRemoteItem&, const DavRemoteItem&) = default;
};

} // namespace app
