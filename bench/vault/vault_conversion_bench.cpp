// A private conversion of a vault PDF end to end with a converter that only copies its source to
// its output, so what is measured is the service's own cost: the clean-up of left-overs, the
// private folder, the source written 0600, the output made private and read back, the folder
// removed. compare_conversion.sh runs cp and rm of the same file into the same private root.
#include "support/run_task.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/vault/vault_pdf_conversion_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void copyFile(const QString& source, const QString& output)
{
    if (!QFile::copy(source, output)) {
        throw app::FileSystemException(QStringLiteral("copy failed"), output);
    }
}

QCoro::Task<QString> passThrough(QString source, QString output)
{
    QCoro::Task<void> copying = app::runInBackground(&copyFile, source, output);
    co_await std::move(copying);
    co_return output;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vault_conversion_bench <pdf file>\n");
        return 2;
    }
    const app::SecureBytes pdf = app::posix::readWholeSecure(QString::fromLocal8Bit(argv[1]));
    app::VaultPdfConversionService::Converters converters;
    converters.pdfToXlsx = &passThrough;
    const app::VaultPdfConversionService conversions(converters);
    std::vector<double> seconds;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<app::SecureBytes> back =
            app::testing::run(conversions.convertForPreview(pdf.view(), [] { return true; }, app::VaultConversionFormat::pdfToExcel));
        seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (!back || back->size() != pdf.size()) {
            std::fprintf(stderr, "the conversion did not give the bytes back\n");
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("root=%s bytes=%zu median_seconds=%.4f\n", qPrintable(app::privateTempRoot()), pdf.size(), seconds[seconds.size() / 2]);
    return 0;
}
