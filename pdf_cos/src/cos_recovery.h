#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_cos/cos_document.h"

namespace pdf {

// Rebuilding a document whose cross-reference chain cannot be read, from a scan of every
// "N G obj" header and every trailer in the file.
class CosRecovery {
public:
    // Header positions (relative to `start`, the header offset) by object number, a later header
    // of a number replacing the earlier one in place. Collects "trailer" positions when asked.
    static CosXrefTable scanObjectHeaders(ByteView bytes, std::size_t start,
        const std::optional<std::vector<std::int64_t>>& ranges, std::vector<std::size_t>* trailers);

    static std::shared_ptr<CosDocument> recover(
        const CosBytes& bytes, std::int64_t headerOffset, const CosDocumentOptions& options);

private:
    static std::shared_ptr<CosDictionary> mergeTrailers(
        const CosBytes& bytes, const std::vector<std::size_t>& trailers);
    static void takeXrefStreamKeys(CosDocument& document, const CosXrefTable& headers);
    static void addObjectStreamMembers(CosDocument& document, const CosXrefTable& headers);
    static void findCatalog(CosDocument& document);
};

} // namespace pdf
