#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace host {

// A channel error of the share services: its code and the user's message.
struct ShareError {
    QString code;
    QString message;
    friend bool operator==(const ShareError&, const ShareError&) = default;
};

// Opens a new e-mail in the user's mail program with one file attached, through `xdg-email`.
// The subject is the file name; the body one blank.
class MailDraftComposer {
public:
    struct Settings {
        QString xdgEmail = QStringLiteral("/usr/bin/xdg-email");
        // The environment of xdg-email; by default the host's own (the desktop session's).
        QStringList environment;
        std::chrono::milliseconds limit{std::chrono::seconds(60)};
    };

    [[nodiscard]] static Settings defaultSettings();

    // The mailto address handed over. Built here rather than by xdg-email's own options, whose
    // encoder passes the text through the shell's echo and so turns a backslash sequence in a
    // file name into a control character, breaking both the subject and the attachment path.
    [[nodiscard]] static QString mailtoFor(const QString& filePath);

    // Blocks until the mail program has taken the draft (xdg-email has ended) or the limit
    // passes; nothing on success. Run it off the GUI thread.
    [[nodiscard]] static std::optional<ShareError> createDraft(const QString& filePath, const Settings& settings);
};

} // namespace host
