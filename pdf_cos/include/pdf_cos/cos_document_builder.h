#pragma once

// Writing a complete new PDF file from objects added one by one, numbered in order of addition:
// every object at top level with a classic cross-reference table, or non-stream objects packed
// into object streams with a compressed cross-reference stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

struct CosBuildOptions {
    // Written as the trailer's /Info.
    std::optional<CosReference> info;
    // The compressed form: object streams and a cross-reference stream.
    bool objectStreams = false;
    // The text after "%PDF-"; the compressed form raises it to at least 1.5.
    std::string version = "1.7";
    // zlib level of the object streams and the cross-reference stream.
    int deflateLevel = 6;
    // Reals of the compressed form in the exact form (the classic form always writes the short one).
    bool preserveRealPrecision = true;
};

class CosDocumentBuilder {
public:
    // Members per object stream.
    static constexpr std::size_t kObjectStreamGroup = 128;

    // The object is kept, not copied: changes made before `build` are written.
    CosReference add(CosObjectPtr object);
    [[nodiscard]] std::size_t size() const { return objects_.size(); }
    // The objects added, object number i + 1 at index i.
    [[nodiscard]] const std::vector<CosObjectPtr>& objects() const { return objects_; }

    // /ID is the MD5 of every byte written before the trailer (or the cross-reference stream), so
    // equal builds give equal identifiers.
    [[nodiscard]] Bytes build(const CosReference& root, const CosBuildOptions& options = {}) const;
    // The file `build` returns, handed to `sink` in pieces as it is written: the classic form is
    // never whole in memory (the compressed form is built first, then handed on).
    void buildTo(const CosReference& root, const CosBuildOptions& options, const CosByteSink& sink) const;

    // The header version of the compressed form: kept from 1.5 on, else "1.5"; a text that is not
    // digits, a point and digits gives "1.7".
    [[nodiscard]] static std::string atLeast15(const std::string& version);

private:
    // With a sink, everything goes to it and the result is empty.
    [[nodiscard]] Bytes buildClassic(const CosReference& root, const CosBuildOptions& options, const CosByteSink* sink) const;
    [[nodiscard]] Bytes buildCompressed(const CosReference& root, const CosBuildOptions& options) const;

    std::vector<CosObjectPtr> objects_;
};

} // namespace pdf
