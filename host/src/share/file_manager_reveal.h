#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace host {

// Shows a file selected in the desktop's file manager: org.freedesktop.FileManager1.ShowItems on
// the session bus, and where no file manager answers there, the file's folder opened with
// `gio open`. Never blocks the GUI thread.
class FileManagerReveal {
public:
    struct Settings {
        QString gio = QStringLiteral("/usr/bin/gio");
        // The environment of `gio`; by default the host's own (the desktop session's).
        QStringList environment;
        std::chrono::milliseconds busLimit{std::chrono::seconds(5)};
        std::chrono::milliseconds gioLimit{std::chrono::seconds(10)};
    };

    // Call on the GUI thread; `done` runs once on the GUI thread, true when the file manager or
    // the folder fallback accepted the request.
    static void reveal(const QString& path, const Settings& settings, std::function<void(bool)> done);

    [[nodiscard]] static Settings defaultSettings();
};

} // namespace host
