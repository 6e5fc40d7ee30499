#include "pdf_cos/cos_incremental_updater.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_serializer.h"
#include "cos_xref_table_writer.h"

namespace pdf {
namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
// How much of a streamed save is held before it goes to the sink.
// Keys of the previous trailer that every section repeats, in this order.
constexpr std::string_view kCarriedKeys[] = { "Root", "Info", "Encrypt", "ID" };


std::shared_ptr<CosArray> indexOf(const std::vector<std::int64_t>& numbers)
{
    auto index = std::make_shared<CosArray>();
    for (const auto& run : CosXrefTableWriter::runsOf(numbers)) {
        index->add(std::make_shared<CosInteger>(run.front()));
        index->add(std::make_shared<CosInteger>(static_cast<std::int64_t>(run.size())));
    }
    return index;
}

} // namespace

CosIncrementalUpdater::CosIncrementalUpdater(std::shared_ptr<CosDocument> document) : document_(std::move(document))
{
    // The reader refuses such a /Size in a trailer; one given by reference reaches here.
    const std::int64_t declared = document_->declaredSize();
    if (declared > kMaxObjectNumber + 1) {
        throw StateError("the document's /Size " + std::to_string(declared) + " exceeds the numbers a file can hold");
    }
    nextObjectNumber_ = std::max(declared > 0 ? declared : 1, document_->xrefEntries().highestObjectNumber() + 1);
    if (auto handler = document_->securityHandler()) {
        writeTransform_ = [handler, resolve = document_->resolver()](const CosObjectPtr& object, const CosReference& reference) {
            return handler->encryptForUpdate(object, reference, resolve);
        };
    }
}

CosReference CosIncrementalUpdater::addObject(CosObjectPtr object)
{
    if (nextObjectNumber_ > kMaxObjectNumber) {
        throw StateError("no object number left: a file holds at most " + std::to_string(kMaxObjectNumber) + " objects");
    }
    const CosReference reference(nextObjectNumber_, 0);
    record(reference.objectNumber(), object);
    document_->adoptObject(reference, std::move(object));
    return reference;
}

void CosIncrementalUpdater::replaceObject(std::int64_t objectNumber, CosObjectPtr object)
{
    record(objectNumber, std::move(object));
}

CosReference CosIncrementalUpdater::markChanged(const CosObjectPtr& object)
{
    const auto reference = object ? document_->referenceTo(*object) : std::nullopt;
    if (!reference) {
        throw ArgumentError("object was not loaded from this document; use addObject");
    }
    record(reference->objectNumber(), object);
    return *reference;
}

// Numbers past the ones in use move the next free number on, so that /Size covers every number
// written and the cross-reference stream never takes a recorded one.
void CosIncrementalUpdater::record(std::int64_t objectNumber, CosObjectPtr object)
{
    if (objectNumber < 1 || objectNumber > kMaxObjectNumber) {
        throw RangeError::range(objectNumber, 1, kMaxObjectNumber, "objectNumber");
    }
    changed_[objectNumber] = std::move(object);
    nextObjectNumber_ = std::max(nextObjectNumber_, objectNumber + 1);
}

std::int64_t CosIncrementalUpdater::generationFor(std::int64_t objectNumber) const
{
    const std::optional<CosXrefEntry> entry = document_->xrefEntry(objectNumber);
    return entry && entry->type == CosXrefEntryType::inUse ? entry->generation : 0;
}

// A document rebuilt by the recovery scan has no previous section to chain to (its startxref is
// 0, which would name the header). Its update therefore lists every object and has no /Prev, so
// that other readers can follow the file without a scan of their own.
bool CosIncrementalUpdater::completeSection() const { return document_->startxref() == 0; }

Bytes CosIncrementalUpdater::save() const
{
    // One buffer: the opened bytes, then the section written straight after them. A merge's
    // section is as large as the files it appended, so a second buffer would double the peak.
    const ByteView opened = document_->bytes();
    Bytes out;
    out.reserve(opened.size() + estimatedTailSize());
    out.insert(out.end(), opened.begin(), opened.end());
    appendTail(out);
    return out;
}

Bytes CosIncrementalUpdater::saveTail() const
{
    Bytes out;
    out.reserve(estimatedTailSize());
    appendTail(out);
    return out;
}

void CosIncrementalUpdater::saveTo(const CosByteSink& sink) const
{
    sink(document_->bytes());
    Bytes out;
    // Twice a piece: an object that starts just below the threshold fits without growing the buffer.
    out.reserve(std::min(estimatedTailSize(), 2 * kCosSinkPieceSize));
    appendTail(out, &sink);
    sink(out);
}

std::size_t CosIncrementalUpdater::estimatedTailSize() const
{
    // Stream payloads dominate; the rest is generously bounded per object (with its cross-reference
    // row), since growing past the reserve would copy the whole buffer once more.
    std::size_t size = 4096;
    for (const auto& [number, object] : changed_) {
        const auto* stream = object ? object->as<CosStream>() : nullptr;
        size += 512 + (stream != nullptr ? stream->data().size() : 0);
    }
    return size;
}

void CosIncrementalUpdater::appendTail(Bytes& out, const CosByteSink* sink) const
{
    const ByteView opened = document_->bytes();
    const std::size_t start = out.size();
    // Bytes of the section already handed to the sink.
    std::size_t passedOn = 0;
    const auto sectionSize = [&] { return passedOn + (out.size() - start); };
    if (!opened.empty() && opened.back() != kLineFeed && opened.back() != kCarriageReturn) {
        out.push_back(kLineFeed);
    }
    // Offsets count from the header of the opened file.
    const std::int64_t base = static_cast<std::int64_t>(opened.size()) - document_->headerOffset();
    const std::optional<std::int64_t> encryptNumber = document_->encryptObjectNumber();

    std::map<std::int64_t, std::int64_t> written;
    CosSerializer serializer(out, preserveRealPrecision_);
    for (const auto& [number, object] : changed_) {
        written[number] = base + static_cast<std::int64_t>(sectionSize());
        const CosReference reference(number, generationFor(number));
        CosObjectPtr toWrite = object;
        if (writeTransform_ && number != encryptNumber) {
            toWrite = writeTransform_(object, reference);
        }
        serializer.writeIndirectObject({ number, reference.generation(), toWrite ? toWrite : CosNull::instance() });
        if (sink != nullptr && out.size() - start >= kCosSinkPieceSize) {
            (*sink)(ByteView(out).subspan(start));
            passedOn += out.size() - start;
            out.resize(start);
        }
    }

    const std::int64_t xrefOffset = base + static_cast<std::int64_t>(sectionSize());
    const bool streamForm = document_->trailer()->typeName() == "XRef"
        || (completeSection()
            && std::any_of(document_->xrefEntries().begin(), document_->xrefEntries().end(), [&](const auto& row) {
                   return row.second.type == CosXrefEntryType::compressed && !changed_.contains(row.first);
               }));
    if (streamForm) {
        writeXrefStream(out, std::move(written), xrefOffset);
    } else {
        writeTableSection(out, written, nextObjectNumber_);
    }
    CosXrefTableWriter(out, serializer).writeEpilogue(xrefOffset);
}

std::shared_ptr<CosDictionary> CosIncrementalUpdater::trailerFor(std::int64_t size) const
{
    auto trailer = std::make_shared<CosDictionary>();
    trailer->set("Size", std::make_shared<CosInteger>(size));
    if (!completeSection()) {
        trailer->set("Prev", std::make_shared<CosInteger>(document_->startxref()));
    }
    for (const std::string_view key : kCarriedKeys) {
        if (auto value = document_->trailer()->get(key)) {
            trailer->set(std::string(key), std::move(value));
        }
    }
    return trailer;
}

std::map<std::int64_t, CosXrefEntry> CosIncrementalUpdater::completeRows(
    const std::map<std::int64_t, std::int64_t>& written) const
{
    std::map<std::int64_t, CosXrefEntry> rows;
    rows[0] = CosXrefEntry::freeListHead();
    for (const auto& [number, entry] : document_->xrefEntries()) {
        if (number <= 0) {
            continue;
        }
        if (entry.type == CosXrefEntryType::inUse) {
            // What does not load is left out (readers take it as null, as this one does), and so
            // are the old cross-reference streams: this section replaces them, and a damaged one
            // listed here would make other readers repair it.
            const CosObjectPtr object = document_->getObject(number, entry.generation);
            const auto* stream = object->as<CosStream>();
            if (object->is<CosNull>() || (stream != nullptr && stream->dictionary()->typeName() == "XRef")) {
                continue;
            }
            rows[number] = entry;
        } else if (entry.type == CosXrefEntryType::compressed) {
            rows[number] = entry;
        }
    }
    for (const auto& [number, offset] : written) {
        rows[number] = CosXrefEntry::inUse(offset, generationFor(number));
    }
    return rows;
}

void CosIncrementalUpdater::writeTableSection(
    Bytes& out, const std::map<std::int64_t, std::int64_t>& written, std::int64_t size) const
{
    CosSerializer serializer(out);
    CosXrefTableWriter writer(out, serializer);
    const auto generation = [this](std::int64_t number) { return generationFor(number); };
    if (completeSection()) {
        // Only in-use rows remain here: object-stream members choose the stream form.
        std::map<std::int64_t, std::int64_t> offsets;
        for (const auto& [number, row] : completeRows(written)) {
            if (row.type == CosXrefEntryType::inUse) {
                offsets[number] = row.offset;
            }
        }
        writer.writeTable(offsets, generation, true);
    } else {
        writer.writeTable(written, generation);
    }
    writer.writeTrailer(*trailerFor(size));
}

void CosIncrementalUpdater::writeXrefStream(
    Bytes& out, std::map<std::int64_t, std::int64_t> written, std::int64_t xrefOffset) const
{
    // The stream takes a number for this save only: every save of the same record is the same.
    const std::int64_t number = nextObjectNumber_;
    if (number > kMaxObjectNumber) {
        throw StateError("no object number left for the cross-reference stream");
    }
    written[number] = xrefOffset;
    std::map<std::int64_t, CosXrefEntry> rows;
    if (completeSection()) {
        rows = completeRows(written);
        rows[number] = CosXrefEntry::inUse(xrefOffset, 0);
    } else {
        for (const auto& [objectNumber, offset] : written) {
            rows[objectNumber] = CosXrefEntry::inUse(offset, objectNumber == number ? 0 : generationFor(objectNumber));
        }
    }

    Bytes data;
    data.reserve(rows.size() * 7);
    std::vector<std::int64_t> numbers;
    numbers.reserve(rows.size());
    for (const auto& [objectNumber, row] : rows) {
        numbers.push_back(objectNumber);
        CosXrefTableWriter::appendStreamRow(data, row);
    }

    auto dictionary = trailerFor(number + 1);
    dictionary->set("Type", std::make_shared<CosName>("XRef"));
    dictionary->set("W",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> {
            std::make_shared<CosInteger>(1), std::make_shared<CosInteger>(4), std::make_shared<CosInteger>(2) }));
    dictionary->set("Index", indexOf(numbers));
    dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(data.size())));
    const auto stream = std::make_shared<CosStream>(dictionary, std::move(data));
    CosSerializer(out).writeIndirectObject({ number, 0, stream });
}

} // namespace pdf
