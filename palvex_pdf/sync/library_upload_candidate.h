#pragma once

#include "palvex_pdf/data/library_document.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace app {

class DocumentRepository;

// A library document ready to go to the cloud: cloud-eligible, with a valid name (repaired in
// the library when it only held e-mail punctuation), and its stored PDF present, within the size
// limit and hashing to its content hash.
struct LibraryUploadCandidate {
    static constexpr std::int64_t maximumBytes = 52428800;

    LibraryDocument document;
    // The library's PDF of the document.
    QString file;
    std::int64_t length = 0;

    // Throws LibraryUploadException with the issue that stops the upload; a file that cannot be
    // read throws FileSystemException.
    static QCoro::Task<LibraryUploadCandidate> prepare(DocumentRepository& repository, QString documentId);

    // 5 to 120 characters, not padded with white space, ending in ".pdf" in any letter case, and
    // free of path separators, control characters and the characters mail clients refuse in
    // attachment names.
    static bool isValidName(const QString& name);
    // The name itself when valid; else with each of < > : " | ? * turned into "-", when that
    // makes it valid; else nothing.
    static std::optional<QString> repairedEmailName(const QString& name);
};

} // namespace app
