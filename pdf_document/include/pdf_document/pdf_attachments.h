#pragma once

// Embedded files (ISO 32000-1, 7.11.4): those of the catalogue's name tree, and those that
// file-attachment annotations carry on pages. Malformed parts are skipped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

class PdfDocument;

// One embedded file as its /Filespec dictionary describes it, values resolved.
struct PdfEmbeddedFile {
    // The name-tree key; none for annotation files.
    std::optional<std::string> name;
    // /UF when it is a string, else /F when it is one.
    std::optional<std::string> fileName;
    std::optional<std::string> description;
    // /EF's /UF stream, else its /F stream.
    std::shared_ptr<CosStream> stream;
    // From the stream: /Subtype, and /Size, /CreationDate, /ModDate and /CheckSum of /Params.
    std::optional<std::string> subtype;
    std::optional<std::int64_t> size;
    std::optional<std::chrono::sys_seconds> creationDate;
    std::optional<std::chrono::sys_seconds> modificationDate;
    std::optional<Bytes> checkSum;
};

class PdfAttachments {
public:
    // Building the annotation files reads the page list, so a catalogue without a page tree fails
    // as the page list does.
    [[nodiscard]] static PdfAttachments of(PdfDocument& document);

    // The files of the /EmbeddedFiles name tree, in tree order.
    [[nodiscard]] const std::vector<PdfEmbeddedFile>& files() const { return files_; }
    // The files of FileAttachment annotations, in page and /Annots order.
    [[nodiscard]] const std::vector<PdfEmbeddedFile>& annotationFiles() const { return annotationFiles_; }

    // A PDF date ("D:20240131120000+02'00") in UTC; parts that are missing or unreadable take
    // their defaults, fewer than four characters give none.
    [[nodiscard]] static std::optional<std::chrono::sys_seconds> parseDate(const std::string& text);

private:
    std::vector<PdfEmbeddedFile> files_;
    std::vector<PdfEmbeddedFile> annotationFiles_;
};

} // namespace pdf
