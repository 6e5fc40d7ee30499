#include "main_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("palvex_pdf"));
    QApplication::setApplicationDisplayName(QStringLiteral("PDF VELMORA"));
    QApplication::setQuitOnLastWindowClosed(true);

    host::MainWindow window;
    window.show();
    return QApplication::exec();
}
