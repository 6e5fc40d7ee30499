#pragma once

// Classic cross-reference tables, trailers and the closing startxref lines, shared by the
// incremental update writer and the complete-file builder.

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/cos_serializer.h"
#include "pdf_cos/cos_xref_reader.h"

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

    // One row of a cross-reference stream with /W [1 4 2], big-endian: the type (0 free, 1 in use,
    // 2 compressed), then the offset or the object stream's number in 4 bytes, and the generation
    // or the index in the stream in 2. A value that does not fit its field is a StateError.
    static void appendStreamRow(Bytes& out, const CosXrefEntry& entry) { appendStreamRow(out, entry, { 4, 2 }); }
    // The same with the second and third fields `widths` bytes wide (1 to 4 and 1 to 2), for
    // /W [1 widths[0] widths[1]]. The head of the free list, whose generation is never used
    // again, is written with generation 0 when 65535 does not fit.
    static void appendStreamRow(Bytes& out, const CosXrefEntry& entry, std::array<int, 2> widths);
    // The narrowest /W [1 a b] widths {a, b} that hold every row.
    [[nodiscard]] static std::array<int, 2> streamRowWidths(const std::vector<CosXrefEntry>& rows);

    // Ascending object numbers split into runs of consecutive numbers.
    [[nodiscard]] static std::vector<std::vector<std::int64_t>> runsOf(const std::vector<std::int64_t>& ascending);

private:
    void append(std::string_view text) { appendBytes(out_, text); }
    Bytes& out_;
    CosSerializer& serializer_;
};

} // namespace pdf
