#pragma once

#include <QCoroTask>
#include <QString>

namespace app {

class WallClock;

// The one maker of the names of the temporary outputs of the library screens and the reader
// (staged drafts, page copies, annotated copies): prefix + the wall clock's microseconds + suffix
// in this program's run folder (runTempFolder), which a run that ends without cleaning up leaves
// to the next start's sweep. The service that writes the output creates it
// exclusively, so two outputs asked for in the same microsecond must not share a name: a name
// that exists or was already handed out in this process gets "-" and the next number of a
// process-wide counter after the microseconds. The prefix and the suffix never change.
[[nodiscard]] QCoro::Task<QString> newTemporaryOutputPath(QString prefix, QString suffix, const WallClock& clock);

// Removes what runs that ended without cleaning up left in the private root: their run folders,
// with the drafts in them and the partial outputs they recorded elsewhere, and the drafts that
// earlier versions kept loose in the root. Folders of programs still running stay; failures are
// logged.
[[nodiscard]] QCoro::Task<> sweepAbandonedTemporaryOutputs();

} // namespace app
