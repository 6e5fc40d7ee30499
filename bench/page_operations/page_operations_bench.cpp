// One page operation per process, through the application's service:
//   page_operations_bench merge <out> <in>...
//   page_operations_bench extract <in> <out> <zero-based indices separated by commas>
//   page_operations_bench idle      (the process with nothing to do: what the work adds is measured above it)
// An output left by an earlier run is removed first (the service never replaces one).

#include "palvex_pdf/pdf/pdf_page_operations.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const app::PdfPageOperations operations;
    try {
        if (arguments.size() == 2 && arguments[1] == QLatin1String("idle")) {
            return 0;
        }
        if (arguments.size() >= 4 && arguments[1] == QLatin1String("merge")) {
            QFile::remove(arguments[2]);
            (void)app::testing::run(operations.merge(arguments.mid(3), arguments[2]));
            return 0;
        }
        if (arguments.size() == 5 && arguments[1] == QLatin1String("extract")) {
            QList<qint64> indices;
            for (const QString& index : arguments[4].split(QLatin1Char(','))) {
                indices.append(index.toLongLong());
            }
            QFile::remove(arguments[3]);
            (void)app::testing::run(operations.extract(arguments[2], indices, arguments[3]));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s merge <out> <in>... | extract <in> <out> <indices> | idle\n", argv[0]);
    return 2;
}
