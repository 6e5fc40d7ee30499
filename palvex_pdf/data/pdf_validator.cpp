/*
 * Opens the PDF with QtPdf on a background worker, reduces the result to one verdict, and turns
 * each refusal into an exception once the awaiting coroutine resumes.
 */
#include "palvex_pdf/data/pdf_validator.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/data/library_messages.h"

#include <QPdfDocument>

namespace app {
namespace {

enum class Verdict { accepted, noPages, notOpened };

Verdict inspect(const QString& path)
{
    QPdfDocument document;
    // The checks below depend on their order: load error, then page count, then status. Testing
    // the status before the count would report a document without pages as damaged or locked.
    const QPdfDocument::Error error = document.load(path);
    // QtPdf reports a document without pages as an error status with no error code.
    const Verdict verdict = error != QPdfDocument::Error::None ? Verdict::notOpened
                            : document.pageCount() < 1        ? Verdict::noPages
                            : document.status() != QPdfDocument::Status::Ready ? Verdict::notOpened
                                                                               : Verdict::accepted;
    document.close();
    return verdict;
}

} // namespace

QCoro::Task<> validatePdfFile(QString path)
{
    const Verdict verdict = co_await runInBackground(inspect, path);
    if (verdict == Verdict::noPages) {
        throw FormatException(library_messages::pdfWithoutPages());
    }
    if (verdict == Verdict::notOpened) {
        throw FormatException(library_messages::pdfDamagedOrLocked());
    }
}

} // namespace app
