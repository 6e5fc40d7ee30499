/*
 * Finds the installed applications by reading desktop entry files once, when the object is built;
 * later changes on disk need a new object. The constructor walks the data folders from highest to
 * lowest priority, gives each file an id and parses only the first file with that id. The lookups
 * then filter the kept entries in memory and return copies.
 */
#include "share/desktop_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace host {
namespace {

constexpr qint64 maxEntryBytes = 256 * 1024;

// The "=" belongs to the prefix so that HOME does not match HOMEPAGE=x. The first match wins, and
// an unset variable looks the same as an empty one, which dataFolders relies on for its defaults.
QString variable(const QStringList& environment, const QString& name)
{
    const QString prefix = name + QLatin1Char('=');
    for (const QString& item : environment) {
        if (item.startsWith(prefix)) {
            return item.mid(prefix.size());
        }
    }
    return {};
}

struct Parsed {
    DesktopEntry entry;
    bool hidden = false;
    bool application = false;
};

// Reads the keys this host uses from the "[Desktop Entry]" group; localised keys are ignored.
std::optional<Parsed> parse(const QString& path, const QString& id)
{
    QFile file(path);
    // A file that cannot be opened or exceeds 256 KiB gives no entry; the size is checked before
    // reading.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxEntryBytes) {
        return std::nullopt;
    }
    Parsed parsed;
    parsed.entry.id = id;
    parsed.entry.path = path;
    bool inMainGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips other groups, lines without "=" and lines with nothing before it. Only the first
        // "=" splits, so a value may contain more, and "Name[es]" stays a different key from
        // "Name".
        if (!inMainGroup || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Name")) {
            parsed.entry.name = value;
        } else if (key == QLatin1String("MimeType")) {
            parsed.entry.mimeTypes = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        } else if (key == QLatin1String("NoDisplay")) {
            parsed.entry.noDisplay = value == QLatin1String("true");
        } else if (key == QLatin1String("Hidden")) {
            parsed.hidden = value == QLatin1String("true");
        } else if (key == QLatin1String("Type")) {
            parsed.application = value == QLatin1String("Application");
        }
    }
    return parsed;
}

} // namespace

QStringList DesktopEntries::dataFolders(const QStringList& environment)
{
    QString home = variable(environment, QStringLiteral("XDG_DATA_HOME"));
    if (home.isEmpty()) {
        const QString user = variable(environment, QStringLiteral("HOME"));
        home = user.isEmpty() ? QString() : user + QStringLiteral("/.local/share");
    }
    QString system = variable(environment, QStringLiteral("XDG_DATA_DIRS"));
    // An empty XDG_DATA_DIRS counts as unset. With only HOME=/home/user, the result is
    // /home/user/.local/share, /usr/local/share, /usr/share.
    if (system.isEmpty()) {
        system = QStringLiteral("/usr/local/share:/usr/share");
    }
    QStringList folders;
    if (!home.isEmpty()) {
        folders << home;
    }
    folders << system.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return folders;
}

DesktopEntries::DesktopEntries(const QStringList& environment)
{
    QSet<QString> seen;
    for (const QString& folder : dataFolders(environment)) {
        const QString applications = folder + QStringLiteral("/applications");
        QDirIterator it(applications, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext()) {
            paths << it.next();
        }
        // Directory iteration has no fixed order, and "a/b.desktop" and "a-b.desktop" share the id
        // "a-b.desktop". Sorting makes the winner predictable: here "a-b.desktop", as "-" sorts
        // before "/".
        paths.sort();
        for (const QString& path : paths) {
            QString id = QDir(applications).relativeFilePath(path);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) {
                continue;
            }
            // The id is claimed before parsing, so a hidden or unreadable entry still masks the
            // same id in later folders.
            seen.insert(id);
            const auto parsed = parse(path, id);
            if (parsed && parsed->application && !parsed->hidden) {
                entries_.push_back(parsed->entry);
            }
        }
    }
}

std::vector<DesktopEntry> DesktopEntries::forMimeType(const QString& mimeType) const
{
    std::vector<DesktopEntry> found;
    for (const DesktopEntry& entry : entries_) {
        if (!entry.noDisplay && entry.mimeTypes.contains(mimeType)) {
            found.push_back(entry);
        }
    }
    // Equal names fall back to the id, which is unique, so the order is stable between calls.
    std::sort(found.begin(), found.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
        const int byName = QString::localeAwareCompare(a.name, b.name);
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return found;
}

// Takes the first match in folder order and, unlike forMimeType, accepts entries marked NoDisplay.
std::optional<DesktopEntry> DesktopEntries::whatsApp() const
{
    for (const DesktopEntry& entry : entries_) {
        if (entry.id.contains(QLatin1String("whatsapp"), Qt::CaseInsensitive) ||
            entry.name.contains(QLatin1String("whatsapp"), Qt::CaseInsensitive)) {
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace host
