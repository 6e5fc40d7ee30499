// The desktop a share test runs against: a home, application folders and a private root of its own
// in one temporary folder, so xdg-email, gio and the desktop entries a test writes never reach the
// developer's session.
#pragma once

#include "conversion/support/conversion_fixtures.h"
#include "share/vault_share_channel.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

namespace host::testing {

// Makes the folders under dir and answers the environment the share helpers run with.
inline QStringList shareSandboxEnvironment(const QTemporaryDir& dir, std::initializer_list<const char*> folders)
{
    for (const char* folder : folders) {
        QDir().mkpath(dir.filePath(QString::fromLatin1(folder)));
    }
    return {
        QStringLiteral("PATH=/usr/bin:/bin"),
        QStringLiteral("HOME=") + dir.path(),
        QStringLiteral("XDG_DATA_HOME=") + dir.filePath(QStringLiteral("data")),
        QStringLiteral("XDG_DATA_DIRS=") + dir.filePath(QStringLiteral("sysdata")),
        QStringLiteral("ROOT=") + dir.filePath(QStringLiteral("root")),
        QStringLiteral("OUT=") + dir.path(),
    };
}

// Share settings whose mail program records the address in $OUT/mailto and whatever was attached
// in $OUT/attached; dir needs the folders "root" and "bin".
inline VaultShareChannel::Settings recordingShareSettings(const QTemporaryDir& dir, const QStringList& environment)
{
    const QString mailer = writeScript(dir.filePath(QStringLiteral("bin/mailer")),
                                       "printf '%s' \"$1\" > \"$OUT/mailto\"\n"
                                       "cat \"$ROOT\"/pdf-velmora-mail-share-*/* > \"$OUT/attached\"");
    const QString root = dir.filePath(QStringLiteral("root"));
    VaultShareChannel::Settings share;
    share.temporaryRoot = [root] { return root; };
    share.environment = environment;
    share.mail.environment = environment;
    share.mail.environment << QStringLiteral("MAILER=") + mailer;
    share.reveal.environment = environment;
    return share;
}

} // namespace host::testing
