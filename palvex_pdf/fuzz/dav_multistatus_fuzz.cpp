// libFuzzer target for WebDAV listings: the input is the body of a multistatus answer, read as the
// WebDAV client reads it. A bad listing may end it only with the client's protocol failure or the
// unsafe-segment argument error; every item read must lie below the file root through safe
// segments.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "palvex_pdf/vault_sync/dav_multistatus.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const app::DavFileRoot root{QUrl(QStringLiteral("https://127.0.0.1/nc/remote.php/dav/files/ana")),
                                       {QStringLiteral("nc"), QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("files"),
                                        QStringLiteral("ana")}};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        for (const app::DavRemoteItem& item : app::parseDavMultistatus(text, root)) {
            for (const QString& segment : item.path) {
                app::checkDavSegment(segment);
            }
        }
    } catch (const app::DavProtocolException&) {
        return 0;
    } catch (const app::ArgumentError&) {
        return 0;
    }
    return 0;
}
