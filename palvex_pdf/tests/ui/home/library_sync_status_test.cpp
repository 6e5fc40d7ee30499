// The cloud library's status line decides what to say from what the engine reports: every
// failure the engine can end with has its text, an item's failure names the item, and the line
// spins only while something is really under way.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/sync/cloud_library_models.h"
#include "palvex_pdf/ui/home/library_sync_status.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

// The pending count comes before the error and the name, so that cases without a failure can leave
// both out.
LibrarySyncFacts facts(bool started, bool syncing, qsizetype pending, std::exception_ptr error = {}, std::optional<QString> issueName = {})
{
    return {.started = started, .syncing = syncing, .error = std::move(error), .issueName = std::move(issueName), .pendingCount = pending};
}

// Builds the expected line, which is compared as a whole. A case that leaves out the count or the
// name thereby demands 0 or no name.
LibrarySyncLine line(const char* key, bool busy, bool error, qsizetype count = 0, std::optional<QString> issueName = {})
{
    return {.key = QLatin1String(key), .count = count, .issueName = std::move(issueName), .busy = busy, .error = error};
}

// Each failure is checked twice, as a bare key and as the finished line. The facts name 2 pending
// changes, yet the expected count is 0: a failure comes before the waiting changes and does not
// carry their number.
TEST(LibrarySyncStatusTest, EveryFailureHasItsText)
{
    // Several issues share a text, such as a conflict and a deletion in the cloud. They still have
    // a row each, so that one slipping to the general error text is noticed. The last row is an
    // exception of no known kind, which must still get a text.
    const struct {
        const char* what;
        std::exception_ptr error;
        const char* key;
    } cases[] = {
        {"network", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::network)), "velmoraSync.network"},
        {"upload limit", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::uploadLimit)), "velmoraSync.tooLarge"},
        {"conflict", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::conflict)), "velmoraSync.conflict"},
        {"deleted in the cloud", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::deleted)), "velmoraSync.conflict"},
        {"signed out", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::signedOut)), "velmoraSync.signedOut"},
        {"account changed", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::accountChanged)), "velmoraSync.signedOut"},
        {"remote unavailable", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::remoteUnavailable)), "velmoraSync.error"},
        {"invalid remote data", std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::invalidRemoteData)), "velmoraSync.error"},
        {"PDF too large", std::make_exception_ptr(LibraryUploadException(LibraryUploadIssue::tooLarge)), "velmoraSync.tooLarge"},
        {"original changed", std::make_exception_ptr(LibraryUploadException(LibraryUploadIssue::changedOriginal)), "velmoraSync.changedOriginal"},
        {"original missing", std::make_exception_ptr(LibraryUploadException(LibraryUploadIssue::missingOriginal)), "velmoraSync.changedOriginal"},
        {"invalid name", std::make_exception_ptr(LibraryUploadException(LibraryUploadIssue::invalidName)), "velmoraSync.invalidName"},
        {"not in the library", std::make_exception_ptr(LibraryUploadException(LibraryUploadIssue::notInLibrary)), "velmoraSync.error"},
        {"damaged state", std::make_exception_ptr(FormatException(QStringLiteral("Estado de sincronización no válido"))), "velmoraSync.stateError"},
        {"type error", std::make_exception_ptr(TypeError(QStringLiteral("x"))), "velmoraSync.stateError"},
        {"anything else", std::make_exception_ptr(std::runtime_error("x")), "velmoraSync.error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(librarySyncErrorKey(c.error), QLatin1String(c.key));
        const std::optional<LibrarySyncLine> shown = librarySyncLine(facts(true, false, 2, c.error));
        // An empty optional never equals a line, so a failure that produced no line at all fails
        // here too.
        EXPECT_EQ(shown, line(c.key, false, true));
    }
}

// The cases fix the order in which facts count. A failure wins even before the start or during a
// run; then comes the missing start, then a run that has work, then waiting changes. If none
// applies there is no line.
TEST(LibrarySyncStatusTest, TheLineSaysWhatIsUnderWay)
{
    // The three cases that use this pointer share one exception object, as copying an
    // exception_ptr does not copy the exception.
    const std::exception_ptr conflict = std::make_exception_ptr(CloudLibraryException(CloudLibraryIssue::conflict));
    const QString name = QStringLiteral("Contrato.pdf");
    // An unset line means that nothing is shown. A run with 0 pending is silent, with 2 it spins,
    // and 3 pending without a run give a still line with the number 3. After a failure, busy
    // follows the run: false when none is under way, true when a new one has begun.
    const struct {
        const char* what;
        LibrarySyncFacts facts;
        std::optional<LibrarySyncLine> line;
    } cases[] = {
        {"not started yet", facts(false, false, 0), line("velmoraSync.preparing", true, false)},
        {"a run with work", facts(true, true, 2), line("velmoraSync.running", true, false)},
        {"a run with nothing to send", facts(true, true, 0), std::nullopt},
        {"quiet", facts(true, false, 0), std::nullopt},
        {"three waiting, no run", facts(true, false, 3), line("velmoraSync.pending", false, false, 3)},
        {"a failed start", facts(false, false, 0, conflict), line("velmoraSync.conflict", false, true)},
        {"a conflict on one document", facts(true, false, 1, conflict, name), line("velmoraSync.conflict", false, true, 0, name)},
        {"a run after a failure", facts(true, true, 1, conflict), line("velmoraSync.conflict", true, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(librarySyncLine(c.facts), c.line);
    }
}

} // namespace
} // namespace app
