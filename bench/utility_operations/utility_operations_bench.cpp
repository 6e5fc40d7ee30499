// One rotation per process, through the application's service:
//   utility_operations_bench rotate <in> <out> <degrees>   every page of <in>
//   utility_operations_bench idle                          the process with nothing to do
// An output left by an earlier run is removed first (the service never replaces one).

#include "palvex_pdf/pdf/pdf_utility_operations.h"
#include "support/run_task.h"

#include <pdf_cos/cos_bytes.h>
#include <pdf_document/pdf_document.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    try {
        if (arguments.size() == 2 && arguments[1] == QLatin1String("idle")) {
            return 0;
        }
        if (arguments.size() == 5 && arguments[1] == QLatin1String("rotate")) {
            // The reader knows the page count from its viewer; reading it here is not part of the
            // work, and nothing of it is kept.
            QList<qint64> pages;
            {
                QFile source(arguments[2]);
                if (!source.open(QIODevice::ReadOnly)) {
                    std::fprintf(stderr, "cannot read %s\n", argv[2]);
                    return 1;
                }
                const QByteArray bytes = source.readAll();
                const auto count = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()))->pageCount();
                for (qint64 i = 0; i < count; ++i) {
                    pages.append(i);
                }
            }
            QFile::remove(arguments[3]);
            (void)app::testing::run(app::PdfUtilityOperations().rotate(arguments[2], arguments[3], pages, arguments[4].toInt()));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s rotate <in> <out> <degrees> | idle\n", argv[0]);
    return 2;
}
