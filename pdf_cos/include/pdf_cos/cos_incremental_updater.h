#pragma once

// Saving edits of an opened file as one incremental update: the opened bytes unchanged, followed by
// the new and changed objects, a cross-reference section for them and a trailer chaining to the
// section the file was opened through (ISO 32000-1, 7.5.6).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

// Replaces an object for writing under its number and generation without changing the recorded
// object; re-encryption of the strings and streams of an encrypted document plugs in here.
using CosWriteTransform = std::function<CosObjectPtr(const CosObjectPtr& object, const CosReference& reference)>;

class CosIncrementalUpdater {
public:
    explicit CosIncrementalUpdater(std::shared_ptr<CosDocument> document);

    // Gives the object the next free number (generation 0), records it and stores it in the
    // document, so that lookups of the number and `referenceTo` of the instance find it. A
    // StateError once every number a file can hold is taken.
    CosReference addObject(CosObjectPtr object);
    // Records a new value for a number (1 to kMaxObjectNumber, else RangeError); the document's
    // own caches keep the old one. /Size always covers the highest number recorded.
    void replaceObject(std::int64_t objectNumber, CosObjectPtr object);
    // Records an object loaded from (or added to) the document after it was changed in place.
    // An instance the document does not know is an ArgumentError.
    CosReference markChanged(const CosObjectPtr& object);
    [[nodiscard]] bool hasChanges() const { return !changed_.empty(); }
    [[nodiscard]] std::int64_t nextObjectNumber() const { return nextObjectNumber_; }

    // Applied to every written object except the one holding /Encrypt and the update's own
    // cross-reference stream. None by default.
    void setWriteTransform(CosWriteTransform transform) { writeTransform_ = std::move(transform); }
    // Reals of the written objects in their exact shortest form instead of six decimals: for
    // copies whose matrices and boxes must place artwork exactly where the originals did. Off by
    // default.
    void setPreserveRealPrecision(bool preserve) { preserveRealPrecision_ = preserve; }

    // The opened bytes followed by `saveTail`.
    [[nodiscard]] Bytes save() const;
    // The appended section alone. Saving does not clear the record, and saving again gives the
    // same section.
    [[nodiscard]] Bytes saveTail() const;
    // The bytes `save` returns, handed to `sink` in pieces of about a mebibyte, so an update as
    // large as the files a merge appended never sits whole in memory.
    void saveTo(const CosByteSink& sink) const;

private:
    // Writes the update section at the end of `out`; offsets count from where it starts. With a
    // sink, the objects written so far go to it whenever a piece is full.
    void appendTail(Bytes& out, const CosByteSink* sink = nullptr) const;
    [[nodiscard]] std::size_t estimatedTailSize() const;
    void record(std::int64_t objectNumber, CosObjectPtr object);
    [[nodiscard]] std::int64_t generationFor(std::int64_t objectNumber) const;
    [[nodiscard]] bool completeSection() const;
    [[nodiscard]] std::map<std::int64_t, CosXrefEntry> completeRows(const std::map<std::int64_t, std::int64_t>& written) const;
    [[nodiscard]] std::shared_ptr<CosDictionary> trailerFor(std::int64_t size) const;
    void writeTableSection(Bytes& out, const std::map<std::int64_t, std::int64_t>& written, std::int64_t size) const;
    void writeXrefStream(Bytes& out, std::map<std::int64_t, std::int64_t> written, std::int64_t xrefOffset) const;

    std::shared_ptr<CosDocument> document_;
    std::map<std::int64_t, CosObjectPtr> changed_;
    std::int64_t nextObjectNumber_ = 1;
    CosWriteTransform writeTransform_;
    bool preserveRealPrecision_ = false;
};

} // namespace pdf
