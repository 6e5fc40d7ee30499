/*
 * Writes the log lines that tell which reader operation ended without effect, and why.
 */
#include "palvex_pdf/ui/reader/reader_file_work.h"

namespace app {

Q_LOGGING_CATEGORY(lcReaderOperations, "velmora.reader.operations")

void logReaderOperationSkipped(const char* operation, const char* why)
{
    qCInfo(lcReaderOperations, "%s did nothing: %s", operation, why);
}

} // namespace app
