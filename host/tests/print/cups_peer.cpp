/*
 * Connects the print tests to a CUPS server described by a key=value file in the build folder. The
 * server's address goes into the environment, where libcups finds it, while the queue and output
 * folder are handed to the tests. Results come back by two roads: ipptool asks the server about a
 * job, and the output folder is polled for the finished PDF. A missing file gives an empty table,
 * which the callers turn into false or an absent peer so that tests can skip.
 */
#include "print/cups_peer.h"

#include "conversion/support/conversion_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace host::testing {

QHash<QString, QString> peers()
{
    QHash<QString, QString> values;
    QFile file(QStringLiteral(VELMORA_BINARY_DIR "/peers/private/peers.env"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            // Splits at the first "=", so "A=b=c" gives A the value "b=c". Blank lines and lines
            // without a key are passed over.
            if (equals > 0) {
                values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
            }
        }
    }
    return values;
}

bool chooseCupsPeer()
{
    // Runs once per process and keeps its answer, so a settings file written later is not noticed.
    static const bool chosen = [] {
        const QString server = peers().value(QStringLiteral("VELMORA_CUPS_SERVER"));
        if (server.isEmpty()) {
            return false;
        }
        qputenv("CUPS_SERVER", server.toUtf8());
        return true;
    }();
    return chosen;
}

std::optional<CupsPrintPeer> cupsPrintPeer()
{
    if (!chooseCupsPeer() || !tool("pdfinfo")) {
        return std::nullopt;
    }
    const auto env = peers();
    return CupsPrintPeer{env.value(QStringLiteral("VELMORA_CUPS_QUEUE")), env.value(QStringLiteral("VELMORA_CUPS_OUTPUT"))};
}

// Also at start-up, for programs whose other tests reach libcups (a QPrinter) first.
[[maybe_unused]] const bool cupsPeerChosenAtStart = chooseCupsPeer();

QString jobAttributes(const QString& server, const QString& queue, int jobId)
{
    // Holds the request file only for this call and is removed on return, after the output has
    // been read.
    QTemporaryDir dir;
    const QString test = dir.filePath(QStringLiteral("job.test"));
    writeFile(test, "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n ATTR integer job-id " +
                        QByteArray::number(jobId) +
                        "\n ATTR name requesting-user-name root\n"
                        " ATTR keyword requested-attributes job-name,sides,media,job-state\n"
                        " STATUS successful-ok\n}\n");
    return toolOutput(QStringLiteral("ipptool"), {QStringLiteral("-tv"), QStringLiteral("ipp://%1/printers/%2").arg(server, queue), test});
}

QString waitForPrintedFile(const QString& outputFolder, const QString& jobName)
{
    QString stem = jobName;
    // Drops the extension in either case: "Carta-7.PDF" becomes "Carta-7" and is looked for as
    // "*Carta-7*.pdf". The first match is taken, so job names have to be unique.
    if (stem.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        stem.chop(4);
    }
    QString printed;
    (void)QTest::qWaitFor(
        [&] {
            const QStringList files = QDir(outputFolder).entryList({QStringLiteral("*") + stem + QStringLiteral("*.pdf")}, QDir::Files);
            printed = files.isEmpty() ? QString() : outputFolder + QLatin1Char('/') + files.constFirst();
            // The file appears when the filter starts writing it: wait for its end.
            return !printed.isEmpty() && readFile(printed).right(32).contains("%%EOF");
        },
        60000);
    // Looks at the end marker again, because after a timeout the path may name a file still being
    // written.
    return printed.isEmpty() || !readFile(printed).right(32).contains("%%EOF") ? QString() : printed;
}

} // namespace host::testing
