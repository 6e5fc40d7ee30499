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
    struct ScannedHeaders {
        // Header positions (relative to the header offset) by object number; a later header of a
        // number replaces the earlier one.
        CosXrefTable entries;
        // Each number once, in the order of its first header in the file.
        std::vector<std::int64_t> order;
        // Positions of the word "trailer", when asked for.
        std::vector<std::size_t> trailers;
    };

    static ScannedHeaders scanObjectHeaders(ByteView bytes, std::size_t start,
        const std::optional<std::vector<std::int64_t>>& ranges, bool collectTrailers = false);

    static std::shared_ptr<CosDocument> recover(
        const CosBytes& bytes, std::int64_t headerOffset, const CosDocumentOptions& options);

private:
    static std::shared_ptr<CosDictionary> mergeTrailers(
        const CosBytes& bytes, const std::vector<std::size_t>& trailers);
    static void takeXrefStreamKeys(CosDocument& document, const ScannedHeaders& headers);
    // Adds each member not found by its own header, in `order` too.
    static void addObjectStreamMembers(CosDocument& document, const ScannedHeaders& headers, std::vector<std::int64_t>& order);
    static void findCatalog(CosDocument& document, const std::vector<std::int64_t>& order);
};

} // namespace pdf
