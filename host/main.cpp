#include "host_program.h"
#include "main_window.h"
#include "single_instance.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The hand-off to a running program happens before any window system is touched, so a second
    // launch only passes its files on and ends.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const QList<QUrl> launchUrls = host::urlsFromArguments(arguments, QDir::currentPath());
    host::SingleInstance::Claim claim = host::SingleInstance::claim(host::SingleInstance::defaultFolder(), launchUrls);
    if (claim.outcome == host::SingleInstance::Outcome::handedOff) {
        return 0;
    }
    if (claim.outcome == host::SingleInstance::Outcome::refused) {
        std::fprintf(stderr, "palvex_pdf: %s\n", qPrintable(claim.message));
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("palvex_pdf"));
    QApplication::setApplicationDisplayName(QStringLiteral("PDF VELMORA"));
    QApplication::setDesktopFileName(QString::fromLatin1(host::desktopEntryName));
    QApplication::setWindowIcon(host::applicationIcon());
    host::HostProgram program(std::move(claim.listener), launchUrls);
    return QApplication::exec();
}
