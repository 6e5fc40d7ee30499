#pragma once

// Classic cross-reference tables, trailers and the closing startxref lines, shared by the
// incremental update writer and the complete-file builder.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/cos_serializer.h"

namespace pdf {

class CosXrefTableWriter {
public:
    // Both are the caller's and must outlive the writer.
    CosXrefTableWriter(Bytes& out, CosSerializer& serializer) : out_(out), serializer_(serializer) { }

    // "xref" and one subsection per run of consecutive keys of `offsets`, each row exactly 20
    // bytes. With `includeFreeHead`, object 0 heads the first run as the head of the free list.
    void writeTable(const std::map<std::int64_t, std::int64_t>& offsets,
        const std::function<std::int64_t(std::int64_t)>& generationOf, bool includeFreeHead = false);
    void writeTrailer(const CosDictionary& trailer);
    void writeEpilogue(std::int64_t offset);

    // One row of a cross-reference stream with /W [1 4 2]: the type, the low 32 bits of the second
    // field and the low 16 bits of the third, big-endian.
    static void appendStreamRow(Bytes& out, std::uint8_t type, std::int64_t field2, std::int64_t field3);

    // Ascending object numbers split into runs of consecutive numbers.
    [[nodiscard]] static std::vector<std::vector<std::int64_t>> runsOf(const std::vector<std::int64_t>& ascending);

private:
    void append(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

    Bytes& out_;
    CosSerializer& serializer_;
};

} // namespace pdf
