/*
 * Turns a list of numbered objects into a complete PDF, either with a classic cross-reference
 * table or with object streams and a cross-reference stream. An object's number is its place in
 * the list, so the references handed out while adding stay right in both forms. Each form appends
 * to one buffer and notes an object's offset just before writing it; the cross-reference data
 * follows from those notes. The file identifier is an MD5 of the bytes written before the
 * dictionary that carries it. Building is const and leaves the list as it was.
 */
#include "pdf_cos/cos_document_builder.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "cos_deflate.h"
#include "pdf_cos/cos_serializer.h"
#include "cos_xref_table_writer.h"
#include "pdf_cos/md5.h"

namespace pdf {
namespace {

// A comment line of bytes above 127 after the header marks the file as binary.
constexpr std::uint8_t kBinaryMarker[] = { 0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0A };

// Must come first on an empty buffer: offsets are counted from the percent sign written here.
void writeHeader(Bytes& out, const std::string& version)
{
    appendBytes(out, "%PDF-" + version + "\n");
    out.insert(out.end(), std::begin(kBinaryMarker), std::end(kBinaryMarker));
}

std::shared_ptr<CosInteger> integer(std::int64_t value) { return std::make_shared<CosInteger>(value); }

// A PDF identifier is a pair, the first half lasting and the second changing with each update; a
// new file has the same 16 bytes in both.
std::shared_ptr<CosArray> fileIdentifier(const Md5::Digest& digest)
{
    const Bytes bytes(digest.begin(), digest.end());
    return std::make_shared<CosArray>(std::vector<CosObjectPtr> {
        std::make_shared<CosString>(bytes, true), std::make_shared<CosString>(bytes, true) });
}

// Stream contents make up nearly all of a written file: room for them up front spares copying the
// whole output at every growth of its buffer (an images-only PDF is megabytes of pictures).
std::size_t expectedSize(const std::vector<CosObjectPtr>& objects)
{
    // An estimate, not a limit: one stream of 10000 bytes and one small object give 4096 + 2 * 256
    // + 10000 = 14608, and a larger output merely makes the buffer grow.
    std::size_t size = 4096;
    for (const CosObjectPtr& object : objects) {
        size += 256;
        if (const auto* stream = object->as<CosStream>()) {
            size += stream->data().size();
        }
    }
    return size;
}

// What " /DecodeParms << /Columns 7 /Predictor 12 >>" adds to the dictionary.
constexpr std::size_t kPredictorParametersBytes = 44;

// Rows with the PNG Up predictor (tag 2, each byte less the one above): rows of growing offsets
// and equal types leave mostly zeros, which pack to a fraction of the rows themselves.
Bytes upPredicted(const Bytes& rows, std::size_t rowBytes)
{
    // With rows of three bytes, 1 0 80 and 1 0 16 become 2 1 0 80 and 2 0 0 192: the difference
    // wraps modulo 256, and the reader's addition wraps back. The length of the rows must be a
    // multiple of a non-zero row size, since a partial last row would be dropped.
    Bytes out;
    out.reserve(rows.size() + rows.size() / rowBytes);
    for (std::size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
        out.push_back(2);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // The first row has nothing above it and is taken against zeros, as PNG prescribes.
            const std::uint8_t above = at >= rowBytes ? rows[at + i - rowBytes] : 0;
            out.push_back(static_cast<std::uint8_t>(rows[at + i] - above));
        }
    }
    return out;
}

std::optional<int> decimalGroup(std::string_view text)
{
    // Nine digits stay below the largest 32-bit int, so the conversion cannot overflow; signs and
    // spaces are refused too.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(std::string(text));
}

} // namespace

CosReference CosDocumentBuilder::add(CosObjectPtr object)
{
    // A null pointer is stored as the null object, so the writers can dereference each entry
    // without a check.
    objects_.push_back(object ? std::move(object) : CosNull::instance());
    // The size after the push is the number: the first object gets 1, because 0 belongs to the
    // head of the free list.
    return { static_cast<std::int64_t>(objects_.size()), 0 };
}

Bytes CosDocumentBuilder::build(const CosReference& root, const CosBuildOptions& options) const
{
    return options.objectStreams ? buildCompressed(root, options) : buildClassic(root, options, nullptr);
}

// The compressed form is made whole in memory and reaches the sink in one call. The classic form
// passes on pieces as it goes and returns nothing of use here.
void CosDocumentBuilder::buildTo(const CosReference& root, const CosBuildOptions& options, const CosByteSink& sink) const
{
    if (options.objectStreams) {
        sink(buildCompressed(root, options));
    } else {
        (void)buildClassic(root, options, &sink);
    }
}

// Object streams and cross-reference streams came with PDF 1.5, so a lower version is raised. The
// parts compare as numbers: "1.4" gives "1.5", while "1.10" and "2.0" stay. Text that is not two
// plain numbers around a point, such as "17" or "1.7.1", gives "1.7".
std::string CosDocumentBuilder::atLeast15(const std::string& version)
{
    const std::size_t point = version.find('.');
    const auto major = point == std::string::npos ? std::nullopt : decimalGroup(std::string_view(version).substr(0, point));
    const auto minor = point == std::string::npos ? std::nullopt : decimalGroup(std::string_view(version).substr(point + 1));
    if (!major || !minor) {
        return "1.7";
    }
    return *major > 1 || (*major == 1 && *minor > 4) ? version : "1.5";
}

// With a sink, the pieces arrive in file order and the result is empty; without one, the result is
// the whole file.
Bytes CosDocumentBuilder::buildClassic(const CosReference& root, const CosBuildOptions& options, const CosByteSink* sink) const
{
    Bytes out;
    out.reserve(sink != nullptr ? 2 * kCosSinkPieceSize : expectedSize(objects_));
    // The identifier digests everything before the trailer, so it runs along with the pieces.
    Md5 written;
    // Offsets must count bytes that have left the buffer: with 70000 passed on and 500 held, the
    // next object starts at 70500.
    std::size_t passedOn = 0;
    const auto offset = [&] { return static_cast<std::int64_t>(passedOn + out.size()); };
    writeHeader(out, options.version);
    CosSerializer serializer(out);
    std::map<std::int64_t, std::int64_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const auto number = static_cast<std::int64_t>(i + 1);
        offsets[number] = offset();
        serializer.writeIndirectObject({ number, 0, objects_[i] });
        // Tested between objects, so one object is never split and a large stream makes a larger
        // piece. The digest must see the bytes before the buffer is cleared.
        if (sink != nullptr && out.size() >= kCosSinkPieceSize) {
            written.update(out);
            (*sink)(out);
            passedOn += out.size();
            out.clear();
        }
    }
    const auto tableOffset = offset();
    CosXrefTableWriter writer(out, serializer);
    writer.writeTable(offsets, [](std::int64_t) { return std::int64_t { 0 }; }, true);

    CosDictionary trailer;
    // One more than the highest number, as entry 0 counts too: three objects give 4.
    trailer.set("Size", integer(static_cast<std::int64_t>(objects_.size()) + 1));
    trailer.set("Root", std::make_shared<CosReference>(root));
    if (options.info) {
        trailer.set("Info", std::make_shared<CosReference>(*options.info));
    }
    // Takes what has gathered since the last piece, or the whole output without a sink, so both
    // ways digest the same bytes.
    written.update(out);
    trailer.set("ID", fileIdentifier(written.finish()));
    writer.writeTrailer(trailer);
    writer.writeEpilogue(tableOffset);
    if (sink != nullptr) {
        (*sink)(out);
        return {};
    }
    return out;
}

// Packs the non-stream objects into object streams, then writes the streams as they are, then the
// cross-reference stream. The added streams take numbers after the caller's: five objects, one of
// them a stream, give object stream 6, cross-reference stream 7 and a /Size of 8.
Bytes CosDocumentBuilder::buildCompressed(const CosReference& root, const CosBuildOptions& options) const
{
    const auto count = static_cast<std::int64_t>(objects_.size());
    // Indexed by object number. The rows after the first are placeholders, and the two loops below
    // fill each of them once; later rows are appended in number order, which keeps index and
    // number equal.
    std::vector<CosXrefEntry> rows(static_cast<std::size_t>(count) + 1, CosXrefEntry::freeListHead());

    Bytes out;
    out.reserve(expectedSize(objects_));
    writeHeader(out, atLeast15(options.version));
    CosSerializer serializer(out, options.preserveRealPrecision);

    detail::Deflater deflater(options.deflateLevel);
    std::vector<std::int64_t> members;
    for (std::int64_t number = 1; number <= count; ++number) {
        // PDF does not allow a stream inside an object stream.
        if (!objects_[static_cast<std::size_t>(number - 1)]->is<CosStream>()) {
            members.push_back(number);
        }
    }
    std::int64_t nextNumber = count + 1;
    for (std::size_t first = 0; first < members.size(); first += kObjectStreamGroup) {
        const std::size_t last = std::min(members.size(), first + kObjectStreamGroup);
        const std::int64_t streamNumber = nextNumber++;
        std::string index;
        Bytes memberData;
        CosSerializer memberWriter(memberData, options.preserveRealPrecision);
        for (std::size_t i = first; i < last; ++i) {
            const std::int64_t number = members[i];
            // Pairs of number and offset, the offset counted from the first member: if object 1
            // takes 10 bytes and its line feed, the index reads "1 0 2 11 ".
            index += std::to_string(number) + " " + std::to_string(memberData.size()) + " ";
            memberWriter.writeObject(*objects_[static_cast<std::size_t>(number - 1)]);
            // Keeps neighbours apart: the integers 12 and 34 would otherwise read as 1234.
            memberData.push_back('\n');
            rows[static_cast<std::size_t>(number)]
                = CosXrefEntry::compressed(streamNumber, static_cast<std::int64_t>(i - first));
        }
        Bytes plain(index.begin(), index.end());
        plain.insert(plain.end(), memberData.begin(), memberData.end());
        Bytes packed = deflater.deflate(plain);
        auto dictionary = std::make_shared<CosDictionary>();
        dictionary->set("Type", std::make_shared<CosName>("ObjStm"));
        dictionary->set("N", integer(static_cast<std::int64_t>(last - first)));
        // The index stands before the members, so its length is where the first member begins.
        dictionary->set("First", integer(static_cast<std::int64_t>(index.size())));
        dictionary->set("Filter", std::make_shared<CosName>("FlateDecode"));
        dictionary->set("Length", integer(static_cast<std::int64_t>(packed.size())));
        // Lands at the index streamNumber, because numbers and appended rows grow together from
        // count + 1.
        rows.push_back(CosXrefEntry::inUse(static_cast<std::int64_t>(out.size()), 0));
        serializer.writeIndirectObject({ streamNumber, 0, std::make_shared<CosStream>(dictionary, std::move(packed)) });
    }
    for (std::int64_t number = 1; number <= count; ++number) {
        const auto& object = objects_[static_cast<std::size_t>(number - 1)];
        if (object->is<CosStream>()) {
            rows[static_cast<std::size_t>(number)] = CosXrefEntry::inUse(static_cast<std::int64_t>(out.size()), 0);
            serializer.writeIndirectObject({ number, 0, object });
        }
    }

    const std::int64_t xrefNumber = nextNumber;
    const auto xrefOffset = static_cast<std::int64_t>(out.size());
    // The stream lists itself. Its offset is the largest in the file, so the row must be there
    // before the field widths are chosen.
    rows.push_back(CosXrefEntry::inUse(xrefOffset, 0));
    // Digested before the cross-reference stream is appended, since that stream's dictionary holds
    // the result.
    auto identifier = fileIdentifier(Md5::of(out));
    // Fields no wider than the largest offset, stream number and index need: most files need
    // three bytes for offsets and one for indexes, and each byte less is one less on every row.
    const std::array<int, 2> widths = CosXrefTableWriter::streamRowWidths(rows);
    // One byte for the entry type plus the two fields: widths of 3 and 1 make rows of 5 bytes.
    const auto rowBytes = static_cast<std::size_t>(1 + widths[0] + widths[1]);
    Bytes rowData;
    rowData.reserve(rows.size() * rowBytes);
    for (const CosXrefEntry& row : rows) {
        CosXrefTableWriter::appendStreamRow(rowData, row, widths);
    }
    // The predictor's parameters cost more than it saves on a few rows: the shorter form is kept.
    Bytes packedRows = deflater.deflate(rowData);
    Bytes packedPredicted = deflater.deflate(upPredicted(rowData, rowBytes));
    // If the plain rows pack to 400 bytes, predicted rows of 350 win with 394, and rows of 360
    // lose with 404.
    const bool predicted = packedPredicted.size() + kPredictorParametersBytes < packedRows.size();
    if (predicted) {
        packedRows = std::move(packedPredicted);
    }

    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", std::make_shared<CosName>("XRef"));
    dictionary->set("Size", integer(xrefNumber + 1));
    dictionary->set("Root", std::make_shared<CosReference>(root));
    if (options.info) {
        dictionary->set("Info", std::make_shared<CosReference>(*options.info));
    }
    dictionary->set("W", std::make_shared<CosArray>(std::vector<CosObjectPtr> { integer(1), integer(widths[0]), integer(widths[1]) }));
    dictionary->set("Index", std::make_shared<CosArray>(std::vector<CosObjectPtr> { integer(0), integer(xrefNumber + 1) }));
    dictionary->set("Filter", std::make_shared<CosName>("FlateDecode"));
    if (predicted) {
        // Columns leaves out the tag byte that starts each predicted row.
        dictionary->set("DecodeParms", std::make_shared<CosDictionary>(std::vector<CosDictionaryEntry> {
            { "Columns", integer(static_cast<std::int64_t>(rowBytes)) }, { "Predictor", integer(12) } }));
    }
    dictionary->set("Length", integer(static_cast<std::int64_t>(packedRows.size())));
    dictionary->set("ID", std::move(identifier));
    // Nothing may be appended between taking xrefOffset and this call, or the row and the epilogue
    // would point to the wrong byte.
    serializer.writeIndirectObject({ xrefNumber, 0, std::make_shared<CosStream>(dictionary, std::move(packedRows)) });
    CosXrefTableWriter(out, serializer).writeEpilogue(xrefOffset);
    return out;
}

} // namespace pdf
