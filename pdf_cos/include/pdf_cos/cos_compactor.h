#pragma once

// A compact rewrite of an opened document: only what the catalogue and the document information
// dictionary reach, renumbered from 1 (the objects packed into object streams first, then the
// streams, each in the order reached), in object streams with a compressed cross-reference stream;
// optionally with streams recompressed.

#include <cstddef>
#include <memory>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"

namespace pdf {

struct CosCompactionResult {
    Bytes bytes;
    // Entries of the source's cross-reference data.
    std::size_t sourceObjectCount = 0;
    // Dictionaries, arrays and streams written as numbered objects.
    std::size_t copiedObjectCount = 0;
    // Streams whose data was replaced by a smaller Flate encoding.
    std::size_t recompressedStreamCount = 0;
    // The objects written, object number i + 1 at index i (generation 0): what reading them back
    // from `bytes` gives, for a caller that goes on with the new file without parsing it again.
    std::vector<CosObjectPtr> objects;
};

class CosCompactor {
public:
    // `dropDamagedObjects`: objects the source cannot read whole (see CosDocument::isDamaged) are
    // copied as what could be read (null when nothing) instead of failing the run.
    CosCompactor(std::shared_ptr<CosDocument> source, int deflateLevel = 9, bool recompressStreams = false,
        bool dropDamagedObjects = false);

    // ArgumentError for an encrypted or partly loaded source, StateError when /Root is not a
    // reference to a catalogue or when a reachable object is damaged (unless dropped).
    [[nodiscard]] CosCompactionResult run() const;

private:
    std::shared_ptr<CosDocument> source_;
    int deflateLevel_;
    bool recompressStreams_;
    bool dropDamagedObjects_;
};

} // namespace pdf
