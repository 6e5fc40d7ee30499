/*
 * Translates change kinds and origins into text, and kinds back from text. Both directions for
 * kinds read one table, so a written name leads back to the same kind. Origins go outward only,
 * through a switch, and the toString overloads put the type name in front of the bare name.
 */
#include "palvex_pdf/data/library_change.h"

#include <array>
#include <utility>

namespace app {
namespace {

// A new kind needs its own row and a larger array size; without the row its name comes out as a
// null QString and cannot be read back.
constexpr std::array<std::pair<LibraryChangeKind, const char*>, 6> kKindNames{{
    {LibraryChangeKind::documentSaved, "documentSaved"},
    {LibraryChangeKind::documentChanged, "documentChanged"},
    {LibraryChangeKind::documentRemoved, "documentRemoved"},
    {LibraryChangeKind::folderCreated, "folderCreated"},
    {LibraryChangeKind::folderChanged, "folderChanged"},
    {LibraryChangeKind::folderRemoved, "folderRemoved"},
}};

} // namespace

QString libraryChangeKindName(LibraryChangeKind kind)
{
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<LibraryChangeKind> libraryChangeKindFromName(const QString& name)
{
    for (const auto& [k, text] : kKindNames) {
        if (name == QLatin1String(text)) {
            return k;
        }
    }
    return std::nullopt;
}

QString libraryChangeOriginName(LibraryChangeOrigin origin)
{
    switch (origin) {
    case LibraryChangeOrigin::user:
        return QStringLiteral("user");
    case LibraryChangeOrigin::nextcloud:
        return QStringLiteral("nextcloud");
    case LibraryChangeOrigin::velmoraCloud:
        return QStringLiteral("velmoraCloud");
    case LibraryChangeOrigin::tool:
        return QStringLiteral("tool");
    case LibraryChangeOrigin::accountSyncRepair:
        return QStringLiteral("accountSyncRepair");
    }
    return {};
}

bool isJournalledOrigin(LibraryChangeOrigin origin)
{
    // The other three origins give false, and so would a new one until it is added here.
    return origin == LibraryChangeOrigin::user || origin == LibraryChangeOrigin::nextcloud;
}

QString toString(LibraryChangeKind kind) { return QStringLiteral("LibraryChangeKind.") + libraryChangeKindName(kind); }

QString toString(LibraryChangeOrigin origin) { return QStringLiteral("LibraryChangeOrigin.") + libraryChangeOriginName(origin); }

} // namespace app
