#pragma once

// One PDF file opened from its bytes in memory: header, cross-reference chain (or a full-file scan
// when the file is damaged), objects loaded lazily by number, object-stream members and decoded
// stream payloads through a bounded cache.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_lexer.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/cos_reference_chain.h"
#include "pdf_cos/cos_xref_reader.h"
#include "pdf_cos/standard_security_handler.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {

class CosSparseSource;

namespace detail {
class ObjectStream;
class ScanMemo;
} // namespace detail

struct CosDocumentOptions {
    // Cap of every stream decode the document runs.
    DecodeLimits decodeLimits;
    // Populated byte ranges of a partly loaded buffer: start, end, start, end... (half-open,
    // ascending, not overlapping); none when the whole buffer is present.
    std::optional<std::vector<std::int64_t>> populatedRanges;
    // Decoded object-stream data kept at once. Beyond it the least recently used streams are
    // dropped and decoded again when another of their members is first asked for; the most recent
    // one is always kept. Members already loaded stay cached as objects.
    std::size_t objectStreamBudgetBytes = 64 * 1024 * 1024;
    // Work the document may do, in bytes: every byte a stream decode produces (object streams
    // included), bytes read by object parses (at least kParseWork each, and kFailedLoadWork for a
    // lookup that finds no object), the recovery scan, and what the layers above charge for their
    // walks. Beyond it lookups and decodes fail with CosWorkLimitException. None: kBaseWorkBudget
    // plus kWorkPerFileByte times the file's size, which normal files never reach.
    std::optional<std::uint64_t> workBudget;
};

class CosDocument : public std::enable_shared_from_this<CosDocument> {
    struct Key { };

public:
    // The header must begin within this many bytes of the start of the buffer.
    static constexpr std::size_t kHeaderWindow = 1024;
    // Decoded payloads kept in the cache, in total and per item.
    static constexpr std::size_t kDecodedStreamCacheBudgetBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kDecodedStreamCacheItemCapBytes = 1024 * 1024;
    static constexpr std::uint64_t kBaseWorkBudget = std::uint64_t { 256 } << 20;
    // Room for a file that decodes to many times its size and is decoded more than once (scans
    // compressed 20 to 1, read by the page and again by the optimiser).
    static constexpr std::uint64_t kWorkPerFileByte = 64;
    static constexpr std::uint64_t kParseWork = 64;
    // Pages of the latest reads of a partly filled source that stay filled.
    static constexpr std::size_t kSparseKeptPages = 256;
    // A lookup whose entry gives no object: what the failed attempts (their exceptions, the entry
    // kept) cost beyond the bytes they lexed.
    static constexpr std::uint64_t kFailedLoadWork = 1024;

    // Opens the file; a damaged one is rebuilt from a scan of every object header. Fails with
    // CosParseException "not a PDF: missing %PDF- header", with the password and encryption
    // exceptions, or with the scan's own failure.
    static std::shared_ptr<CosDocument> open(CosBytes bytes, CosDocumentOptions options = {});
    static std::shared_ptr<CosDocument> open(Bytes bytes, CosDocumentOptions options = {})
    {
        return open(CosBytes(std::move(bytes)), std::move(options));
    }

    // Opens a source of which only what the reads need is filled: the header and the
    // cross-reference sections at once, each object's bytes before it is parsed (in a window from
    // its offset, grown until the parse no longer depends on the window's end), a stream's data for
    // the document's life. A damaged file, and everyone who asks for bytes() or sharedBytes(), gets
    // the whole source filled, after which the document is the same as one over the whole file.
    // Not with CosDocumentOptions::populatedRanges.
    static std::shared_ptr<CosDocument> open(const std::shared_ptr<CosSparseSource>& source, CosDocumentOptions options = {});

    CosDocument(Key, CosBytes bytes, std::int64_t headerOffset, CosDocumentOptions options);
    ~CosDocument();
    CosDocument(const CosDocument&) = delete;
    CosDocument& operator=(const CosDocument&) = delete;

    // The whole file (a sparse source is filled whole first).
    [[nodiscard]] ByteView bytes() const;
    [[nodiscard]] const CosBytes& sharedBytes() const;
    [[nodiscard]] std::int64_t headerOffset() const { return headerOffset_; }
    [[nodiscard]] const CosXrefTable& xrefEntries() const { return xrefEntries_; }
    [[nodiscard]] const std::shared_ptr<CosDictionary>& trailer() const { return trailer_; }
    [[nodiscard]] std::int64_t startxref() const { return startxref_; }
    [[nodiscard]] std::optional<std::int64_t> encryptObjectNumber() const { return encryptObjectNumber_; }
    // The handler of an encrypted file; empty when the file is not encrypted.
    [[nodiscard]] const std::shared_ptr<const StandardSecurityHandler>& securityHandler() const
    {
        return securityHandler_;
    }
    [[nodiscard]] const std::optional<std::vector<std::int64_t>>& populatedRanges() const
    {
        return options_.populatedRanges;
    }

    // The trailer's /Root resolved; anything but a dictionary is "document has no /Root catalog".
    [[nodiscard]] std::shared_ptr<CosDictionary> catalog();
    // Follows references (at most kMaxReferenceLookups lookups); none gives the shared null.
    [[nodiscard]] CosObjectPtr resolve(const CosObjectPtr& object);
    // The same instance on every lookup; missing, free and unreadable objects give the shared null.
    // The generation is not checked: the object is cached under the generation asked for. A load
    // nested inside other loads beyond the thread's nesting budget gives null and is not cached.
    [[nodiscard]] CosObjectPtr getObject(std::int64_t objectNumber, std::int64_t generation);
    // One lookup step, for parsers and the filter chain.
    [[nodiscard]] CosObjectPtr resolveRef(const CosReference& reference)
    {
        return getObject(reference.objectNumber(), reference.generation());
    }
    [[nodiscard]] CosResolver resolver();
    [[nodiscard]] std::optional<CosXrefEntry> xrefEntry(std::int64_t objectNumber) const
    {
        return xrefEntries_.find(objectNumber);
    }
    // The trailer's /Size when it is an integer, else 0.
    [[nodiscard]] std::int64_t declaredSize();
    // The bytes after "%PDF-" up to the first white space.
    [[nodiscard]] std::string version() const;
    // True once a lookup of the number found its entry but could not read the object whole: its
    // header or object stream unreadable, or the object stream's data cut short. Such a lookup
    // gives null (or what the cut data held), so writers that copy objects must not pass it off as
    // the file's content.
    [[nodiscard]] bool isDamaged(std::int64_t objectNumber) const { return damaged_.contains(objectNumber); }
    // The reference an instance was loaded or stored under.
    [[nodiscard]] std::optional<CosReference> referenceTo(const CosObject& object) const;
    void adoptObject(const CosReference& reference, CosObjectPtr object);

    // Decoded payload through the bounded cache; the bytes are shared with the cache.
    // The cache holds the stream while its entry lives, so an instance's address is never reused
    // under a live key. With `maxBytes`, a payload longer than that fails as "decoded stream too
    // large" like one beyond the decode limits. Every decode counts against the work budget (one
    // that the rest of the budget cannot hold fails with CosWorkLimitException), and a stream of
    // the file found too large once fails at once when asked again under the same or a lower cap.
    [[nodiscard]] CosBytes decodeStreamData(const std::shared_ptr<const CosStream>& stream,
        const std::optional<std::string>& stopBeforeFilter = std::nullopt,
        std::optional<std::size_t> maxBytes = std::nullopt);
    // Decoding without the cache, with whether the payload was cut short. Writers that copy a
    // stream's decoded data must check `truncated`. Counted as decodeStreamData is.
    [[nodiscard]] DecodedStream decodeStreamUncached(
        const CosStream& stream, const std::optional<std::string>& stopBeforeFilter = std::nullopt);
    [[nodiscard]] std::size_t decodedCacheBytes() const { return decodedTotal_; }
    [[nodiscard]] std::size_t decodedCacheEntries() const { return decodedOrder_.size(); }
    // Decoded object-stream data held now.
    [[nodiscard]] std::size_t objectStreamCacheBytes() const { return objectStreamTotal_; }
    // Work done so far and the budget, in its units.
    [[nodiscard]] std::uint64_t workDone() const { return workDone_; }
    [[nodiscard]] std::uint64_t workBudget() const { return workBudget_; }
    // Bytes produced by stream decodes so far (part of workDone).
    [[nodiscard]] std::uint64_t decodedBytes() const { return decodedBytes_; }
    // Counts work against the budget; CosWorkLimitException once it is spent. The layers above
    // charge their own walks over the document's objects here.
    void chargeWork(std::uint64_t units);

private:
    friend class CosRecovery;
    struct DecodedKey {
        const CosStream* stream;
        std::optional<std::string> stopBeforeFilter;
        friend bool operator==(const DecodedKey&, const DecodedKey&) = default;
    };
    struct DecodedKeyHash {
        std::size_t operator()(const DecodedKey& key) const noexcept;
    };
    struct ObjectStreamItem {
        std::int64_t objectNumber;
        std::shared_ptr<detail::ObjectStream> objectStream;
    };
    struct DecodedItem {
        DecodedKey key;
        std::shared_ptr<const CosStream> stream;
        CosBytes bytes;
        bool truncated = false;
    };

    static std::shared_ptr<CosDocument> openChain(const CosBytes& bytes, std::int64_t headerOffset,
        const CosDocumentOptions& options, const std::shared_ptr<CosSparseSource>& source);
    void initEncryption();
    void inlineEncrypt(const CosObjectPtr& object, int depth, std::unordered_map<const CosObject*, int>& shallowest);

    CosObjectPtr load(std::int64_t objectNumber, std::int64_t generation);
    struct LoadedEntry {
        // The generation of the object's own header (0 for object-stream members).
        std::int64_t ownGeneration = 0;
        // Listed but not read whole.
        bool damaged = false;
    };
    CosObjectPtr loadEntry(std::int64_t objectNumber, const CosXrefEntry& entry, LoadedEntry& loaded);
    std::optional<CosIndirectObject> parseIndirectAt(std::int64_t offset, std::int64_t objectNumber);
    CosIndirectObject parseIndirectWithin(std::size_t position, std::size_t limit, std::int64_t objectNumber,
        std::size_t* lexerEnd = nullptr);
    std::optional<CosIndirectObject> parseIndirectSparse(std::size_t position, std::int64_t objectNumber);
    [[nodiscard]] bool sparse() const;
    void releaseOldWindows();
    // 0 when the /Length check of a stream parsed in a window ending at `end` saw its answer
    // inside; else where the window must reach.
    [[nodiscard]] std::size_t sparseStreamNeed(const CosStream& stream, std::size_t end);
    std::optional<CosIndirectObject> parseScannedHeader(std::int64_t objectNumber);
    CosObjectPtr decrypted(const CosIndirectObject& indirect) const;
    [[nodiscard]] std::int64_t populatedEnd(std::int64_t position) const;
    void store(const CosReference& reference, const CosObjectPtr& object);
    void clearObjectCaches();
    // The decode behind both public ones: the cap, the known-too-large streams and the charge.
    DecodedStream decodeCounted(const CosStream& stream, const std::optional<std::string>& stopBeforeFilter,
        std::optional<std::size_t> maxBytes);

    void cacheDecoded(const std::shared_ptr<const CosStream>& stream, const DecodedKey& key, const DecodedStream& decoded);
    std::shared_ptr<detail::ObjectStream> objectStream(std::int64_t objectNumber);
    DecodedStream decodeObjectStreamData(const CosStream& stream);

    CosBytes bytes_;
    // Set while the document reads a partly filled source; the pages of the reads are given back
    // once kSparseKeptPages later page reads have passed.
    std::shared_ptr<CosSparseSource> source_;
    std::vector<std::pair<std::size_t, std::size_t>> sparseWindows_;
    // The pages the latest reads touched, oldest first, and how often each is in the list.
    std::deque<std::size_t> recentPages_;
    std::unordered_map<std::size_t, std::size_t> recentPageReads_;
    int sparseDepth_ = 0;
    std::int64_t headerOffset_;
    CosDocumentOptions options_;
    CosXrefTable xrefEntries_;
    std::shared_ptr<CosDictionary> trailer_;
    std::int64_t startxref_ = 0;

    std::unordered_map<std::uint64_t, CosObjectPtr> objects_;
    std::unordered_map<CosReference, CosObjectPtr> overflowObjects_;
    std::unordered_map<const CosObject*, CosReference> identities_;
    std::list<ObjectStreamItem> objectStreamOrder_;
    std::unordered_map<std::int64_t, std::list<ObjectStreamItem>::iterator> objectStreams_;
    std::size_t objectStreamTotal_ = 0;
    std::list<DecodedItem> decodedOrder_;
    std::unordered_map<DecodedKey, std::list<DecodedItem>::iterator, DecodedKeyHash> decoded_;
    std::size_t decodedTotal_ = 0;
    // Streams of the file whose payload is known to exceed this many bytes (decoded beyond a cap,
    // or too large to cache), so a later consumer with a lower cap fails without decoding.
    std::unordered_map<DecodedKey, std::size_t, DecodedKeyHash> decodedAtLeast_;

    std::optional<std::int64_t> encryptObjectNumber_;
    std::shared_ptr<const StandardSecurityHandler> securityHandler_;
    std::unordered_set<std::int64_t> loading_;
    std::unordered_set<std::int64_t> damaged_;
    std::optional<CosXrefTable> scannedHeaders_;
    std::unique_ptr<detail::ScanMemo> scanMemo_;
    std::uint64_t workDone_ = 0;
    std::uint64_t decodedBytes_ = 0;
    std::uint64_t workBudget_;
};

} // namespace pdf
