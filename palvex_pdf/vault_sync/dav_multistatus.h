#pragma once

#include "palvex_pdf/vault_sync/dav_remote_item.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace app {

// Where one account's files live on a WebDAV server: the references of a listing must point here.
struct DavFileRoot {
    QUrl url;            // scheme, host and port compared with absolute references
    QStringList segments; // its non-empty path segments, percent-decoded
};

// Reads a multistatus answer without trusting it. The text is scanned, not parsed as XML: element
// names match in any case with any namespace prefix, an element's body is the shortest text up to
// the next closing tag of its name, and every reference must lead to a path of safe segments
// below `root`. Throws DavProtocolException with the message of the first rule broken, and
// ArgumentError ("path", "Unsafe path segment") for a segment that decodes to something unsafe.
QList<DavRemoteItem> parseDavMultistatus(QStringView text, const DavFileRoot& root);

// Replaces the five named XML entities and numeric character references in one pass; a numeric
// reference to no character (0, a surrogate, above U+10FFFF) is dropped.
QString decodeDavEntities(QStringView text);

// Whether `text` holds a code below 32, or 127.
[[nodiscard]] bool hasDavControlCharacter(QStringView text);
// Whether `segment` is not empty, neither "." nor "..", and holds no "/", "\" or control character.
[[nodiscard]] bool isSafeDavSegment(QStringView segment);
// Throws ArgumentError ("path", "Unsafe path segment") unless isSafeDavSegment.
void checkDavSegment(QStringView segment);

// A Nextcloud server's address as the client builds on it: "https" with a host, no user
// information, no query and no fragment, and its path's non-empty segments percent-decoded (not
// yet checked: the client and the account word an unsafe one differently). Throws ArgumentError
// ("instanceUrl", "HTTPS is required") or ("instanceUrl", "Invalid instance URL").
struct DavInstance {
    QUrl url;
    QStringList segments;
};
DavInstance parseDavInstance(const QString& instanceUrl);

// The segments of a percent-encoded path, each decoded as UTF-8, empty ones dropped; none when an
// escape is broken or the bytes are not UTF-8.
std::optional<QStringList> decodeDavPathSegments(QStringView encodedPath);

} // namespace app
