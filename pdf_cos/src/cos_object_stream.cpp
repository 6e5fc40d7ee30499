/*
 * Loads objects packed inside object streams and decodes stream payloads under size and work
 * limits. objectStream() fetches a container, takes its decoded bytes and builds an ObjectStream,
 * which parses a member when asked for it. Decoding runs through decodeCounted(), which decrypts
 * where needed, enforces the limits and charges the work. Object streams and decoded payloads have
 * separate caches, each a list in order of use, a map of iterators into it and a byte total; these
 * three must change together.
 */
#include "cos_object_stream.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "cos_offset.h"
#include "filters/filter_output_buffer.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"

namespace pdf {
namespace detail {

// Reads the object number and offset pairs at the head of the decoded data; members are parsed
// later. The parser must use data_, since the parameter has been moved from. A negative count
// gives an empty list, and a count of 1000000 over 100 bytes reserves 25 pairs.
ObjectStream::ObjectStream(CosBytes data, std::int64_t first, std::int64_t count, bool truncated)
    : data_(std::move(data)),
      first_(first),
      truncated_(truncated)
{
    CosParser parser(data_);
    // /N is stated by the file: each pair needs at least four bytes, so never reserve beyond that.
    pairs_.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(data_.size() / 4))));
    try {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t number = parser.expectInteger();
            const std::int64_t offset = parser.expectInteger();
            // The pair is added after both integers were read, so a list that breaks off between
            // them leaves no half pair.
            pairs_.emplace_back(number, offset);
        }
    } catch (const CosParseException&) {
        // A damaged pair list keeps the members read so far.
    }
}

// The index is a hint that counts only if the pair there carries the wanted number; otherwise the
// first pair with that number is used. Costs are added to work, which the caller owns and which is
// not reset here.
CosObjectPtr ObjectStream::objectByNumber(std::int64_t objectNumber, std::int64_t index, std::size_t& work) const
{
    const std::pair<std::int64_t, std::int64_t>* pair = nullptr;
    if (index >= 0 && static_cast<std::uint64_t>(index) < pairs_.size()
        && pairs_[static_cast<std::size_t>(index)].first == objectNumber) {
        pair = &pairs_[static_cast<std::size_t>(index)];
    } else {
        const auto it
            = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == objectNumber; });
        pair = it == pairs_.end() ? nullptr : &*it;
        // A wrong index makes every member lookup a search of the list.
        work += 16 * static_cast<std::size_t>(it - pairs_.begin());
    }
    if (pair == nullptr) {
        throw CosParseException("object " + std::to_string(objectNumber) + " not found in its object stream");
    }
    // Member offsets count from first_, so first_ 50 and offset 20 give position 70. A position
    // equal to the data size passes the check and is left to the parser.
    const auto position = detail::addOffset(first_, pair->second);
    if (!position || static_cast<std::uint64_t>(*position) > data_.size()) {
        throw CosParseException("object " + std::to_string(objectNumber) + " lies outside its object stream");
    }
    CosParser parser(data_, static_cast<std::size_t>(*position));
    // The memo belongs to the object stream, so the parsers made for successive members share it.
    detail::ScanMemoAccess::attach(parser, scanMemo_);
    CosObjectPtr object = parser.parseObject();
    // Adds the bytes the lexer moved over for this member, not the size of the whole stream.
    work += parser.lexerOffset() - static_cast<std::size_t>(*position);
    return object;
}

} // namespace detail

std::shared_ptr<detail::ObjectStream> CosDocument::objectStream(std::int64_t objectNumber)
{
    if (const auto it = objectStreams_.find(objectNumber); it != objectStreams_.end()) {
        // Splicing moves the node to the recently used end without invalidating the iterator held
        // in the map.
        objectStreamOrder_.splice(objectStreamOrder_.end(), objectStreamOrder_, it->second);
        return it->second->objectStream;
    }
    const auto stream = cosCast<CosStream>(getObject(objectNumber, 0));
    if (!stream) {
        throw CosParseException("object stream " + std::to_string(objectNumber) + " is not a stream");
    }
    // Inflating counts each time (in the decode): streams dropped from the cache and asked for
    // again cost again.
    DecodedStream data = decodeObjectStreamData(*stream);
    // Both values may be references, so resolving them can load other objects and change the
    // caches. No cache iterator is held across these calls.
    const auto count = cosCast<CosInteger>(resolve(stream->dictionary()->get("N")));
    const auto first = cosCast<CosInteger>(resolve(stream->dictionary()->get("First")));
    if (!count || !first) {
        throw CosParseException("object stream " + std::to_string(objectNumber) + " has invalid /N or /First");
    }
    auto built = std::make_shared<detail::ObjectStream>(std::move(data.bytes), first->value(), count->value(), data.truncated);
    // Building may have loaded (and cached) this very stream through a nested lookup.
    if (const auto it = objectStreams_.find(objectNumber); it != objectStreams_.end()) {
        objectStreamTotal_ -= it->second->objectStream->dataSize();
        objectStreamOrder_.erase(it->second);
        objectStreams_.erase(it);
    }
    objectStreamOrder_.push_back(ObjectStreamItem { objectNumber, built });
    objectStreams_.emplace(objectNumber, std::prev(objectStreamOrder_.end()));
    objectStreamTotal_ += built->dataSize();
    // Drops the least recently used streams first. With a budget of 100, entries of 60 and 30 and
    // a new one of 50, the total of 140 falls to 80 once the 60 is gone. The new stream stays even
    // if it alone exceeds the budget. Callers that still hold a dropped stream keep it alive.
    while (objectStreamTotal_ > options_.objectStreamBudgetBytes && objectStreamOrder_.size() > 1) {
        objectStreamTotal_ -= objectStreamOrder_.front().objectStream->dataSize();
        // The key is read from the front node, so the map entry goes before the node is popped.
        objectStreams_.erase(objectStreamOrder_.front().objectNumber);
        objectStreamOrder_.pop_front();
    }
    return built;
}

DecodedStream CosDocument::decodeObjectStreamData(const CosStream& stream)
{
    // Moved out of the decoded-stream cache, so the bytes are not held twice.
    const auto it = decoded_.find(DecodedKey { &stream, std::nullopt });
    if (it != decoded_.end()) {
        // Copied out before the erase below destroys the node that the iterator points to.
        DecodedStream taken { it->second->bytes, it->second->truncated };
        decodedTotal_ -= taken.bytes.size();
        decodedOrder_.erase(it->second);
        decoded_.erase(it);
        return taken;
    }
    return decodeStreamUncached(stream);
}

std::size_t CosDocument::DecodedKeyHash::operator()(const DecodedKey& key) const noexcept
{
    const std::size_t instance = std::hash<const CosStream*> {}(key.stream);
    // A full decode has no filter name and uses a fixed value instead, so it usually hashes apart
    // from a partial decode of the same stream.
    const std::size_t name = key.stopBeforeFilter ? std::hash<std::string> {}(*key.stopBeforeFilter) : 0x9e3779b9;
    return instance ^ (name + 0x9e3779b97f4a7c15ULL + (instance << 6) + (instance >> 2));
}

// Returns the payload decoded up to the named filter, from the cache if possible; a hit charges no
// work. Streams are matched by address, not by content.
CosBytes CosDocument::decodeStreamData(const std::shared_ptr<const CosStream>& stream,
    const std::optional<std::string>& stopBeforeFilter, std::optional<std::size_t> maxBytes)
{
    const DecodedKey key { stream.get(), stopBeforeFilter };
    if (const auto it = decoded_.find(key); it != decoded_.end()) {
        // A cached result must respect this caller's limit as a new decode would. A size equal to
        // the limit is accepted.
        if (maxBytes && it->second->bytes.size() > *maxBytes) {
            detail::throwDecodedTooLarge();
        }
        decodedOrder_.splice(decodedOrder_.end(), decodedOrder_, it->second);
        return it->second->bytes;
    }
    DecodedStream decoded = decodeCounted(*stream, stopBeforeFilter, maxBytes);
    cacheDecoded(stream, key, decoded);
    return decoded.bytes;
}

DecodedStream CosDocument::decodeStreamUncached(
    const CosStream& stream, const std::optional<std::string>& stopBeforeFilter)
{
    return decodeCounted(stream, stopBeforeFilter, std::nullopt);
}

DecodedStream CosDocument::decodeCounted(
    const CosStream& stream, const std::optional<std::string>& stopBeforeFilter, std::optional<std::size_t> maxBytes)
{
    const std::size_t limit = std::min(options_.decodeLimits.maxDecodedBytes, maxBytes.value_or(SIZE_MAX));
    // Only streams of the file are remembered: the document keeps them for its life, so their
    // addresses are never another stream's.
    const bool remembered = stream.reference().has_value();
    const DecodedKey key { &stream, stopBeforeFilter };
    if (remembered) {
        // The map holds a proven lower bound on the decoded size. A stream stopped at limit 1000
        // is stored as 1001, so a later request with limit 1000 or less fails at once, while one
        // with limit 2000 decodes again.
        if (const auto it = decodedAtLeast_.find(key); it != decodedAtLeast_.end() && it->second > limit) {
            detail::throwDecodedTooLarge();
        }
    }
    // The decode may produce no more than the budget has left: a bomb fails there, before it
    // allocates the rest.
    const std::uint64_t left = workBudget_ > workDone_ ? workBudget_ - workDone_ : 0;
    // Tells which bound is the tighter one, because a failure means different things: hitting the
    // limit says something about the stream, hitting the budget only about what was left.
    const bool budgetBound = left < limit;
    StreamDecodeOptions options;
    options.resolve = resolver();
    options.stopBeforeFilter = stopBeforeFilter;
    options.limits = options_.decodeLimits;
    options.limits.maxDecodedBytes = budgetBound ? static_cast<std::size_t>(left) : limit;
    DecodedStream decoded;
    try {
        // Only payloads read from the file are encrypted; streams made in memory hold plain bytes.
        const std::optional<CosReference>& reference = stream.reference();
        // Decryption needs the object number and generation, so a stream without a reference goes
        // straight to the decoder.
        if (securityHandler_ && reference && securityHandler_->streamPayloadIsEncrypted(stream, options.resolve)) {
            const CosStream decrypted(stream.dictionary(),
                securityHandler_->decryptStream(stream.data().view(), reference->objectNumber(), reference->generation()));
            decoded = decodeStreamDetailed(decrypted, options);
        } else {
            decoded = decodeStreamDetailed(stream, options);
        }
        // No filter gives the stored bytes themselves, which no decode limit has seen.
        if (decoded.bytes.size() > options.limits.maxDecodedBytes) {
            detail::throwDecodedTooLarge();
        }
    } catch (const CosParseException& failure) {
        if (!isDecodedTooLarge(failure)) {
            throw;
        }
        // Stopping at the budget shows only that the output exceeds left. The charge is one unit
        // more than remains: with 300 left, it is 301.
        if (budgetBound) {
            chargeWork(left + 1);
        }
        if (remembered) {
            decodedAtLeast_[key] = limit + 1;
        }
        // What was produced before the limit stopped it was work all the same.
        decodedBytes_ += limit;
        chargeWork(limit);
        throw;
    }
    // Output that is still the stream's own buffer cost no decoding and is not charged; bytes in
    // another buffer are.
    if (decoded.bytes.view().data() != stream.data().view().data()) {
        decodedBytes_ += decoded.bytes.size();
        chargeWork(decoded.bytes.size());
    }
    // Results above the item cap are not cached, so their size is noted here and a later call with
    // a smaller limit can be refused without decoding.
    if (remembered && decoded.bytes.size() > kDecodedStreamCacheItemCapBytes) {
        decodedAtLeast_[key] = decoded.bytes.size();
    }
    return decoded;
}

void CosDocument::cacheDecoded(
    const std::shared_ptr<const CosStream>& stream, const DecodedKey& key, const DecodedStream& decoded)
{
    const CosBytes& bytes = decoded.bytes;
    if (bytes.size() > kDecodedStreamCacheItemCapBytes) {
        return;
    }
    // The decode may have resolved other objects and cached the same key meanwhile. Removing that
    // entry first keeps its bytes from being counted twice.
    if (const auto it = decoded_.find(key); it != decoded_.end()) {
        decodedTotal_ -= it->second->bytes.size();
        decodedOrder_.erase(it->second);
        decoded_.erase(it);
    }
    decodedOrder_.push_back(DecodedItem { key, stream, bytes, decoded.truncated });
    decoded_.emplace(key, std::prev(decodedOrder_.end()));
    decodedTotal_ += bytes.size();
    // Evicts from the least recently used end until the total fits, but keeps the entry just
    // added.
    while (decodedTotal_ > kDecodedStreamCacheBudgetBytes && decodedOrder_.size() > 1) {
        decodedTotal_ -= decodedOrder_.front().bytes.size();
        decoded_.erase(decodedOrder_.front().key);
        decodedOrder_.pop_front();
    }
}

} // namespace pdf
