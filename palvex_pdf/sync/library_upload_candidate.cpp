/*
 * Decides whether a library document may be uploaded and builds the candidate that the upload
 * works from. prepare checks the name and the file's status first, hashes the file in the
 * background, then looks the document up again, because the library can change while it waits. A
 * name that only needs its e-mail punctuation replaced is renamed in the library itself, so the
 * local name and the published name agree. A failed check throws LibraryUploadException with its
 * own issue.
 */
#include "palvex_pdf/sync/library_upload_candidate.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/sync/cloud_library_models.h"

#include <algorithm>

namespace app {
namespace {

// One character plus the four of ".pdf": "a.pdf" passes and ".pdf" does not.
constexpr qsizetype shortestName = 5;

// The characters a repair may replace. The other invalid ones, slashes and control characters, are
// never replaced, so a name holding one stays invalid.
bool isEmailPunctuation(char16_t c)
{
    return c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool isInvalidNameCharacter(char16_t c) { return c == '/' || c == '\\' || c <= 0x1F || c == 0x7F || isEmailPunctuation(c); }

[[noreturn]] void refuse(LibraryUploadIssue issue) { throw LibraryUploadException(issue); }

// The cloud-eligible library document with the id, else notInLibrary.
LibraryDocument eligibleDocument(const DocumentRepository& repository, const QString& id)
{
    const QList<LibraryDocument> documents = repository.documents();
    const auto found = std::find_if(documents.begin(), documents.end(), [&](const LibraryDocument& d) { return d.id() == id; });
    if (found == documents.end() || !found->cloudEligible()) {
        refuse(LibraryUploadIssue::notInLibrary);
    }
    return *found;
}

} // namespace

bool LibraryUploadCandidate::isValidName(const QString& name)
{
    return name.size() >= shortestName && name.size() <= library_names::kMaxNameLength && library_names::trimmed(name) == name &&
           name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) &&
           std::none_of(name.begin(), name.end(), [](QChar c) { return isInvalidNameCharacter(c.unicode()); });
}

// "a:b.pdf" becomes "a-b.pdf"; "a:b/c.pdf" gives nothing, because the slash survives the repair.
std::optional<QString> LibraryUploadCandidate::repairedEmailName(const QString& name)
{
    if (isValidName(name)) {
        return name;
    }
    QString repaired = name;
    for (QChar& c : repaired) {
        if (isEmailPunctuation(c.unicode())) {
            c = QLatin1Char('-');
        }
    }
    if (repaired != name && isValidName(repaired)) {
        return repaired;
    }
    return std::nullopt;
}

// The cheap checks come first, so a file that is missing, empty or too large is refused without
// being read.
QCoro::Task<LibraryUploadCandidate> LibraryUploadCandidate::prepare(DocumentRepository& repository, QString documentId)
{
    const LibraryDocument document = eligibleDocument(repository, documentId);
    if (!repairedEmailName(document.name())) {
        refuse(LibraryUploadIssue::invalidName);
    }
    const QString file = repository.documentPath(document);
    const posix::FileStatus status = posix::status(file);
    if (!status.isRegular()) {
        refuse(LibraryUploadIssue::missingOriginal);
    }
    if (status.size < 1) {
        refuse(LibraryUploadIssue::changedOriginal);
    }
    if (status.size > maximumBytes) {
        refuse(LibraryUploadIssue::tooLarge);
    }
    const Sha256::Digest digest = co_await runInBackground([](const QString& path) { return Sha256::ofFile(path); }, file);
    if (Sha256::hex(digest) != document.contentHash()) {
        refuse(LibraryUploadIssue::changedOriginal);
    }

    // The wait for the hash let other code run: the document may have been removed or renamed
    // meanwhile, so the earlier copy is not used for the name.
    const LibraryDocument current = eligibleDocument(repository, documentId);
    const std::optional<QString> repaired = repairedEmailName(current.name());
    if (!repaired) {
        refuse(LibraryUploadIssue::invalidName);
    }
    if (*repaired != current.name()) {
        co_await repository.renameDocument(documentId, *repaired, LibraryChangeOrigin::accountSyncRepair);
    }
    // Read once more, so that the candidate carries the document as the library holds it after the
    // rename.
    const QList<LibraryDocument> documents = repository.documents();
    const auto renamed = std::find_if(documents.begin(), documents.end(), [&](const LibraryDocument& d) { return d.id() == documentId; });
    if (renamed == documents.end() || !isValidName(renamed->name())) {
        refuse(LibraryUploadIssue::invalidName);
    }
    co_return LibraryUploadCandidate{*renamed, file, status.size};
}

} // namespace app
