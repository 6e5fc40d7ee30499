#include "pdf_cos/cos_document.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "cos_layer_failure.h"
#include "cos_nesting.h"
#include "cos_object_stream.h"
#include "cos_offset.h"
#include "cos_recovery.h"
#include "cos_scan_memo.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_lexer.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/cos_sparse_source.h"

namespace pdf {
namespace {

constexpr std::string_view kHeader = "%PDF-";
// Objects reachable from /Encrypt are loaded this deep before any decryption exists.
constexpr int kEncryptInlineDepth = 5;
// A read of a sparse source starts with this window from the object's offset: most objects are
// smaller. Bytes the lexer must not have come near at the window's end, so that what it saw
// (one token of look-ahead, an end of line) lay inside the window.
constexpr std::size_t kSparseWindow = 2048;
constexpr std::size_t kSparseMargin = 64;
// Beyond this a read that keeps failing is taken for damage, and the whole file is read.
constexpr std::size_t kSparseWindowCap = std::size_t { 1 } << 20;
constexpr std::string_view kEndStreamKeyword = "endstream";

std::size_t findHeader(ByteView bytes)
{
    const std::string_view text = stringView(bytes.first(std::min(bytes.size(), CosDocument::kHeaderWindow)));
    const std::size_t found = text.find(kHeader);
    if (found == std::string_view::npos) {
        throw CosParseException("not a PDF: missing %PDF- header");
    }
    return found;
}

std::optional<std::uint64_t> packedKey(std::int64_t objectNumber, std::int64_t generation)
{
    if (objectNumber < 0 || objectNumber > std::numeric_limits<std::uint32_t>::max() || generation < 0
        || generation > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(objectNumber) + (static_cast<std::uint64_t>(generation) << 32);
}

} // namespace

CosDocument::CosDocument(Key, CosBytes bytes, std::int64_t headerOffset, CosDocumentOptions options)
    : bytes_(std::move(bytes)),
      headerOffset_(headerOffset),
      options_(std::move(options)),
      trailer_(std::make_shared<CosDictionary>()),
      scanMemo_(std::make_unique<detail::ScanMemo>()),
      workBudget_(options_.workBudget.value_or(kBaseWorkBudget + kWorkPerFileByte * static_cast<std::uint64_t>(bytes_.size())))
{
}

void CosDocument::chargeWork(std::uint64_t units)
{
    workDone_ += units;
    if (workDone_ > workBudget_) {
        throw CosWorkLimitException();
    }
}

CosDocument::~CosDocument() = default;

std::shared_ptr<CosDocument> CosDocument::open(CosBytes bytes, CosDocumentOptions options)
{
    const auto headerOffset = static_cast<std::int64_t>(findHeader(bytes.view()));
    if (auto opened = detail::absorbLayerFailure([&] { return openChain(bytes, headerOffset, options, nullptr); })) {
        return *opened;
    }
    return CosRecovery::recover(bytes, headerOffset, options);
}

std::shared_ptr<CosDocument> CosDocument::open(const std::shared_ptr<CosSparseSource>& source, CosDocumentOptions options)
{
    if (!source) {
        throw ArgumentError("source", "must not be empty");
    }
    if (options.populatedRanges) {
        throw ArgumentError("options", "a sparse source has no populated ranges");
    }
    source->ensure(0, kHeaderWindow);
    source->pin(0, kHeaderWindow);
    const CosBytes bytes = source->bytes();
    const auto headerOffset = static_cast<std::int64_t>(findHeader(bytes.view()));
    if (auto opened = detail::absorbLayerFailure([&] { return openChain(bytes, headerOffset, options, source); })) {
        return *opened;
    }
    // The scan of a damaged file reads everything.
    source->ensureAll();
    return CosRecovery::recover(bytes, headerOffset, options);
}

std::shared_ptr<CosDocument> CosDocument::openChain(const CosBytes& bytes, std::int64_t headerOffset,
    const CosDocumentOptions& options, const std::shared_ptr<CosSparseSource>& source)
{
    CosXrefChain chain = CosXrefReader(bytes, headerOffset, options.decodeLimits, source.get()).read();
    auto document = std::make_shared<CosDocument>(Key {}, bytes, headerOffset, options);
    document->source_ = source;
    document->xrefEntries_ = std::move(chain.entries);
    document->trailer_ = std::move(chain.trailer);
    document->startxref_ = chain.startxref;
    document->initEncryption();
    if (!cosCast<CosDictionary>(document->resolve(document->trailer_->get("Root")))) {
        throw CosParseException("trailer /Root does not resolve");
    }
    return document;
}

void CosDocument::initEncryption()
{
    const CosObjectPtr stated = trailer_->get("Encrypt");
    const auto encrypt = cosCast<CosDictionary>(resolve(stated));
    if (!encrypt) {
        return;
    }
    if (const auto* reference = stated->as<CosReference>()) {
        encryptObjectNumber_ = reference->objectNumber();
    }
    std::optional<Bytes> fileIdentifier;
    if (const auto ids = cosCast<CosArray>(resolve(trailer_->get("ID"))); ids && ids->size() >= 2) {
        if (const auto first = cosCast<CosString>(resolve(ids->at(0)))) {
            fileIdentifier = first->bytes();
        }
    }
    // Whatever the encryption dictionary reaches is cached as stored before decryption exists.
    std::unordered_map<const CosObject*, int> shallowest;
    inlineEncrypt(encrypt, 0, shallowest);
    securityHandler_ = StandardSecurityHandler::fromEncrypt(*encrypt, fileIdentifier, resolver());
}

void CosDocument::inlineEncrypt(
    const CosObjectPtr& object, int depth, std::unordered_map<const CosObject*, int>& shallowest)
{
    if (depth > kEncryptInlineDepth || !object) {
        return;
    }
    // Containers shared through references would be walked once per path, which a few arrays of
    // references multiply into billions of steps. A container is walked again only when reached
    // at a smaller depth, since only then can it load more.
    if (object->is<CosArray>() || object->is<CosDictionary>()) {
        const auto [seen, added] = shallowest.emplace(object.get(), depth);
        if (!added) {
            if (seen->second <= depth) {
                return;
            }
            seen->second = depth;
        }
    }
    if (const auto* reference = object->as<CosReference>()) {
        inlineEncrypt(getObject(reference->objectNumber(), reference->generation()), depth + 1, shallowest);
    } else if (const auto* array = object->as<CosArray>()) {
        for (const auto& item : *array) {
            inlineEncrypt(item, depth + 1, shallowest);
        }
    } else if (const auto* dictionary = object->as<CosDictionary>()) {
        for (const auto& entry : *dictionary) {
            inlineEncrypt(entry.value, depth + 1, shallowest);
        }
    }
}

std::shared_ptr<CosDictionary> CosDocument::catalog()
{
    auto root = cosCast<CosDictionary>(resolve(trailer_->get("Root")));
    if (!root) {
        throw CosParseException("document has no /Root catalog");
    }
    return root;
}

CosObjectPtr CosDocument::resolve(const CosObjectPtr& object)
{
    return followReferences(object, [this](const CosReference& reference) { return resolveRef(reference); });
}

CosResolver CosDocument::resolver()
{
    // Parsers, streams' filter chains and the security handler may keep the resolver beyond the
    // document's life; a lookup through it then is a usage error, never a dangling pointer.
    return [weak = weak_from_this()](const CosReference& reference) {
        const auto document = weak.lock();
        if (!document) {
            throw StateError("the document this resolver belongs to is gone");
        }
        return document->resolveRef(reference);
    };
}

CosObjectPtr CosDocument::getObject(std::int64_t objectNumber, std::int64_t generation)
{
    if (const auto key = packedKey(objectNumber, generation)) {
        if (const auto it = objects_.find(*key); it != objects_.end()) {
            return it->second;
        }
    } else if (const auto it = overflowObjects_.find(CosReference(objectNumber, generation));
               it != overflowObjects_.end()) {
        return it->second;
    }
    return load(objectNumber, generation);
}

CosObjectPtr CosDocument::load(std::int64_t objectNumber, std::int64_t generation)
{
    const std::optional<CosXrefEntry> found = xrefEntries_.find(objectNumber);
    if (!found || loading_.contains(objectNumber)) {
        // A number under construction (a stream whose /Length refers to itself) is null without
        // being cached, so a later lookup can still load it.
        return CosNull::instance();
    }
    const detail::Nesting::Level level(detail::Nesting::kLoadCost);
    if (!level) {
        return CosNull::instance();
    }
    const CosXrefEntry entry = *found;
    loading_.insert(objectNumber);
    struct Unmark {
        CosDocument& document;
        std::int64_t number;
        ~Unmark() { document.loading_.erase(number); }
    } unmark { *this, objectNumber };

    const std::uint64_t refusedBefore = detail::Nesting::refusals();
    LoadedEntry loaded;
    CosObjectPtr object = loadEntry(objectNumber, entry, loaded);
    if (loaded.damaged) {
        // Rows by the million can point where no object is: each costs its lookup and its entry.
        chargeWork(kFailedLoadWork);
    }
    // A stream's data is decrypted with the generation of its own "N G obj" header, as its strings
    // are, whatever generation the reference that reached it named.
    const CosReference own(objectNumber, loaded.ownGeneration);
    if (auto* stream = object->as<CosStream>()) {
        stream->setReference(own);
    }
    // What the nesting budget cut short here reads whole from a shallower lookup: not remembered.
    if (detail::Nesting::refusals() == refusedBefore) {
        store(CosReference(objectNumber, generation), object);
        if (loaded.damaged) {
            damaged_.insert(objectNumber);
        }
    }
    return object;
}

CosObjectPtr CosDocument::loadEntry(std::int64_t objectNumber, const CosXrefEntry& entry, LoadedEntry& loaded)
{
    switch (entry.type) {
    case CosXrefEntryType::free:
        return CosNull::instance();
    case CosXrefEntryType::inUse: {
        auto parsed = parseIndirectAt(entry.offset, objectNumber);
        if (!parsed) {
            parsed = parseScannedHeader(objectNumber);
        }
        if (!parsed) {
            loaded.damaged = true;
            return CosNull::instance();
        }
        loaded.ownGeneration = parsed->generation;
        return decrypted(*parsed);
    }
    case CosXrefEntryType::compressed: {
        bool cutShort = false;
        const auto member = detail::absorbLayerFailure([&] {
            const auto container = objectStream(entry.objectStreamNumber);
            cutShort = container->truncated();
            std::size_t work = 0;
            CosObjectPtr found = container->objectByNumber(objectNumber, entry.indexInStream, work);
            chargeWork(std::max<std::uint64_t>(kParseWork, work));
            return found;
        });
        loaded.damaged = !member || cutShort;
        return member ? *member : CosNull::instance();
    }
    }
    return CosNull::instance();
}

// Decryption failures are not absorbed: they reach the caller of the lookup and nothing is cached.
CosObjectPtr CosDocument::decrypted(const CosIndirectObject& indirect) const
{
    if (!securityHandler_ || indirect.objectNumber == encryptObjectNumber_) {
        return indirect.object;
    }
    if (const auto* string = indirect.object->as<CosString>()) {
        return std::make_shared<CosString>(
            securityHandler_->decryptString(string->bytes(), indirect.objectNumber, indirect.generation),
            string->isHex());
    }
    securityHandler_->decryptObjectGraph(*indirect.object, indirect.objectNumber, indirect.generation);
    return indirect.object;
}

std::optional<CosIndirectObject> CosDocument::parseIndirectAt(std::int64_t offset, std::int64_t objectNumber)
{
    const auto position = detail::addOffset(offset, headerOffset_);
    if (!position || static_cast<std::uint64_t>(*position) >= bytes_.size()) {
        return std::nullopt;
    }
    if (sparse()) {
        return parseIndirectSparse(static_cast<std::size_t>(*position), objectNumber);
    }
    const std::int64_t limit = populatedEnd(*position);
    if (limit < 0) {
        return std::nullopt;
    }
    return detail::absorbLayerFailure([&] {
        return parseIndirectWithin(static_cast<std::size_t>(*position), static_cast<std::size_t>(limit), objectNumber);
    });
}

CosIndirectObject CosDocument::parseIndirectWithin(
    std::size_t position, std::size_t limit, std::int64_t objectNumber, std::size_t* lexerEnd)
{
    CosParser parser(bytes_.slice(0, limit), position, resolver());
    // Reads cut at different populated ends see different buffers, so only whole-buffer reads
    // share what they learn (a nested read must not rebind the memo under an outer one).
    if (limit == bytes_.size() && !sparse()) {
        detail::ScanMemoAccess::attach(parser, *scanMemo_);
    }
    // What the parse read counts, whether or not it succeeds: a file can make every parse read
    // to its end.
    const auto charge = [&] { chargeWork(std::max<std::uint64_t>(kParseWork, parser.lexerOffset() - position)); };
    CosIndirectObject indirect;
    try {
        indirect = parser.parseIndirectObject();
    } catch (const CosParseException&) {
        charge();
        throw;
    }
    charge();
    if (indirect.objectNumber != objectNumber) {
        throw CosParseException("object number mismatch");
    }
    if (lexerEnd != nullptr) {
        *lexerEnd = parser.lexerOffset();
    }
    return indirect;
}

bool CosDocument::sparse() const { return source_ && !source_->isWhole(); }

// A parse inside a window [position, end) reads as one over the whole file when everything it
// looked at lay inside: the lexer stopped short of the end, and a stream's /Length check (which
// looks past the data for "endstream" before any search) saw its answer inside. Otherwise the
// window grows and the parse runs again; objects that fail in every window up to the cap are
// damage, and damage reads the whole file as it always did.
std::optional<CosIndirectObject> CosDocument::parseIndirectSparse(std::size_t position, std::int64_t objectNumber)
{
    // Only the outermost read gives back what it and the reads nested in it filled: an outer
    // parse still reads its window while a /Length reference is loaded.
    struct Depth {
        CosDocument& document;
        explicit Depth(CosDocument& owner) : document(owner) { ++document.sparseDepth_; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
        ~Depth()
        {
            if (--document.sparseDepth_ == 0) {
                document.releaseOldWindows();
            }
        }
    } depth(*this);

    const std::size_t size = bytes_.size();
    const auto whole = [&] {
        source_->ensureAll();
        return detail::absorbLayerFailure([&] { return parseIndirectWithin(position, size, objectNumber); });
    };
    std::size_t end = std::min(size, position + kSparseWindow);
    for (;;) {
        source_->ensure(position, end - position);
        sparseWindows_.emplace_back(position, end - position);
        std::size_t lexerEnd = 0;
        std::optional<CosIndirectObject> parsed
            = detail::absorbLayerFailure([&] { return parseIndirectWithin(position, end, objectNumber, &lexerEnd); });
        if (!sparse()) {
            // A read nested in this one met damage: the file is whole now.
            return whole();
        }
        std::size_t needed = 0;
        if (parsed && (end == size || lexerEnd + kSparseMargin <= end)) {
            const auto* stream = parsed->object->as<CosStream>();
            needed = stream != nullptr && end < size ? sparseStreamNeed(*stream, end) : 0;
            if (needed == 0) {
                if (stream != nullptr && !stream->data().empty()) {
                    source_->pin(static_cast<std::size_t>(stream->data().data() - bytes_.data()), stream->data().size());
                }
                return parsed;
            }
        } else if (end == size) {
            return parsed;
        }
        const std::size_t grown = std::max(needed, position + 4 * (end - position));
        if (needed == 0 && grown - position > kSparseWindowCap) {
            return whole();
        }
        end = std::min(size, grown);
    }
}

// The pages of the last reads stay filled: neighbouring objects share pages, and giving each read's
// window back as it ended made every read of a long chain of small objects fill its page again.
// A page is given back once kSparseKeptPages later page reads have passed it by.
void CosDocument::releaseOldWindows()
{
    const std::size_t pageSize = source_->pageSize();
    for (const auto& [from, length] : sparseWindows_) {
        for (std::size_t page = from / pageSize; page <= (from + length - 1) / pageSize; ++page) {
            recentPages_.push_back(page);
            ++recentPageReads_[page];
        }
    }
    sparseWindows_.clear();
    while (recentPages_.size() > kSparseKeptPages) {
        const std::size_t page = recentPages_.front();
        recentPages_.pop_front();
        if (const auto it = recentPageReads_.find(page); --it->second == 0) {
            recentPageReads_.erase(it);
            source_->release(page * pageSize, pageSize);
        }
    }
}

std::size_t CosDocument::sparseStreamNeed(const CosStream& stream, std::size_t end)
{
    // The parser follows one reference for /Length, as here.
    CosObjectPtr length = stream.dictionary()->get("Length");
    if (const auto* reference = length ? length->as<CosReference>() : nullptr) {
        length = getObject(reference->objectNumber(), reference->generation());
    }
    const auto* integer = length ? length->as<CosInteger>() : nullptr;
    const auto start = static_cast<std::size_t>(stream.data().data() - bytes_.data());
    if (integer == nullptr || integer->value() < 0 || static_cast<std::uint64_t>(integer->value()) > bytes_.size() - start) {
        return 0;
    }
    std::size_t after = start + static_cast<std::size_t>(integer->value());
    while (after < end && CosLexer::isWhitespace(bytes_.data()[after])) {
        ++after;
    }
    return after + kEndStreamKeyword.size() + kSparseMargin <= end ? 0 : after + kEndStreamKeyword.size() + kSparseMargin;
}

std::optional<CosIndirectObject> CosDocument::parseScannedHeader(std::int64_t objectNumber)
{
    if (!scannedHeaders_) {
        if (source_) {
            source_->ensureAll();
        }
        scannedHeaders_ = CosRecovery::scanObjectHeaders(
            bytes_.view(), static_cast<std::size_t>(headerOffset_), options_.populatedRanges).entries;
    }
    const std::optional<CosXrefEntry> entry = scannedHeaders_->find(objectNumber);
    return entry ? parseIndirectAt(entry->offset, objectNumber) : std::nullopt;
}

std::int64_t CosDocument::populatedEnd(std::int64_t position) const
{
    if (!options_.populatedRanges) {
        return static_cast<std::int64_t>(bytes_.size());
    }
    const std::vector<std::int64_t>& ranges = *options_.populatedRanges;
    std::size_t low = 0;
    std::size_t high = ranges.size() / 2;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (ranges[2 * middle + 1] <= position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < ranges.size() / 2 && ranges[2 * low] <= position) {
        return std::min<std::int64_t>(ranges[2 * low + 1], static_cast<std::int64_t>(bytes_.size()));
    }
    return -1;
}

void CosDocument::store(const CosReference& reference, const CosObjectPtr& object)
{
    CosObjectPtr& slot = [&]() -> CosObjectPtr& {
        if (const auto key = packedKey(reference.objectNumber(), reference.generation())) {
            return objects_[*key];
        }
        return overflowObjects_[reference];
    }();
    // The replaced instance may be freed and its address reused: it must not keep an identity.
    if (slot && slot != object) {
        const auto it = identities_.find(slot.get());
        if (it != identities_.end() && it->second == reference) {
            identities_.erase(it);
        }
    }
    slot = object;
    identities_.insert_or_assign(object.get(), reference);
}

void CosDocument::clearObjectCaches()
{
    objects_.clear();
    overflowObjects_.clear();
    damaged_.clear();
    identities_.clear();
    objectStreams_.clear();
    objectStreamOrder_.clear();
    objectStreamTotal_ = 0;
    decoded_.clear();
    decodedOrder_.clear();
    decodedTotal_ = 0;
    decodedAtLeast_.clear();
}

std::int64_t CosDocument::declaredSize()
{
    const auto size = cosCast<CosInteger>(resolve(trailer_->get("Size")));
    return size ? size->value() : 0;
}

std::string CosDocument::version() const
{
    std::string text;
    for (std::size_t i = static_cast<std::size_t>(headerOffset_) + kHeader.size(); i < bytes_.size(); ++i) {
        if (source_) {
            source_->ensure(i, 1);
        }
        const std::uint8_t byte = bytes_.data()[i];
        if (CosLexer::isWhitespace(byte)) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

ByteView CosDocument::bytes() const { return sharedBytes().view(); }

const CosBytes& CosDocument::sharedBytes() const
{
    if (source_) {
        source_->ensureAll();
    }
    return bytes_;
}

std::optional<CosReference> CosDocument::referenceTo(const CosObject& object) const
{
    const auto it = identities_.find(&object);
    return it == identities_.end() ? std::nullopt : std::optional<CosReference>(it->second);
}

void CosDocument::adoptObject(const CosReference& reference, CosObjectPtr object)
{
    store(reference, object);
}

} // namespace pdf
