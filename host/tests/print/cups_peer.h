#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace host::testing {

// The values scripts/peers wrote for this build (VELMORA_CUPS_SERVER, _QUEUE, _OUTPUT, ...); empty
// when the peers were not started.
QHash<QString, QString> peers();

// libcups reads CUPS_SERVER once, at its first use in the process: every test that prints calls
// this before anything touches libcups. False when no CUPS peer runs.
bool chooseCupsPeer();

// What a test that prints to the CUPS peer needs: its queue and cups-pdf's output folder, with
// libcups already pointed at the peer. Absent when no CUPS peer runs or pdfinfo (which reads what
// was printed) is missing; the test then skips.
struct CupsPrintPeer {
    QString queue;
    QString outputFolder;
};
std::optional<CupsPrintPeer> cupsPrintPeer();

// The attributes the scheduler keeps for a job, as ipptool prints them.
QString jobAttributes(const QString& server, const QString& queue, int jobId);

// The file cups-pdf wrote whole for the job titled `jobName` (it names the file after the title and
// the job number), waiting for it up to a minute; empty if none was finished by then.
QString waitForPrintedFile(const QString& outputFolder, const QString& jobName);

} // namespace host::testing
