#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace host {

// One application's desktop entry as the desktop's menus see it.
struct DesktopEntry {
    // The desktop file id ("org.example.Viewer.desktop"; a sub-folder of "applications" is
    // joined with "-").
    QString id;
    QString path;
    QString name;
    QStringList mimeTypes;
    bool noDisplay = false;
};

// The applications installed for the user, looked up in the XDG data folders of an environment
// (XDG_DATA_HOME, else $HOME/.local/share; then XDG_DATA_DIRS, else /usr/local/share:/usr/share).
// An id found in an earlier folder hides the same id in later ones, and an entry marked Hidden
// removes the application.
class DesktopEntries {
public:
    // `environment` is "NAME=value" each, as a child program would receive it.
    explicit DesktopEntries(const QStringList& environment);

    [[nodiscard]] const std::vector<DesktopEntry>& all() const { return entries_; }
    // Applications that say they open the type, shown in menus, in name order.
    [[nodiscard]] std::vector<DesktopEntry> forMimeType(const QString& mimeType) const;
    // The WhatsApp application: an id or name containing "whatsapp" in any letter case.
    [[nodiscard]] std::optional<DesktopEntry> whatsApp() const;

    // The data folders searched, in order.
    [[nodiscard]] static QStringList dataFolders(const QStringList& environment);

private:
    std::vector<DesktopEntry> entries_;
};

} // namespace host
