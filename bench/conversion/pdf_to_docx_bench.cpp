// One PDF-to-Word conversion on the application side, for compare_pdf_to_docx.py:
//   pdf_to_docx_bench SOURCE.pdf OUTPUT.docx
// Exits 0 on success; on failure prints the conversion's code and exits 1.

#include "palvex_pdf/conversion/pdf_to_docx.h"

#include <channels/binary_messenger.h>

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <optional>

// Runs the conversion as a coroutine on the Qt event loop, whose exit code becomes the process's;
// a wrong argument count returns 2 before that.
int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: pdf_to_docx_bench SOURCE.pdf OUTPUT.docx\n");
        return 2;
    }
    channels::InProcessMessenger messenger;
    const app::PdfToDocxConverter converter(messenger.application());
    int status = 0;
    // Kept in a named local because the coroutine reaches its captures through this closure, even
    // after it resumes.
    auto run = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<QString> conversion = converter.convert(arguments[1], arguments[2], [] { return true; });
            (void)co_await std::move(conversion);
        } catch (const app::PdfToDocxConversionException& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.code()));
            status = 1;
        }
        QGuiApplication::exit(status);
    };
    std::optional<QCoro::Task<>> task;
    // Started from inside the loop: exit() has no effect before exec(), so a conversion finishing
    // without suspending would otherwise leave the loop running forever.
    QTimer::singleShot(0, [&] { task.emplace(run()); });
    return QGuiApplication::exec();
}
