#include "pdf_cos/cos_compactor.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos_deflate.h"
#include "cos_layer_failure.h"
#include "cos_nesting.h"
#include "filters/filter_decoders.h"
#include "pdf_cos/cos_document_builder.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_serializer.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {
namespace {

constexpr const char* kNoCatalog = "document has no indirect /Root catalog to compact";
// An inflate that yields nothing from more than this many stored bytes is taken for damage, not
// for an empty payload.
constexpr std::size_t kEmptyInflateTolerance = 16;

bool isFlateName(const CosObjectPtr& value)
{
    const auto* name = value ? value->as<CosName>() : nullptr;
    return name != nullptr && (name->value() == "FlateDecode" || name->value() == "Fl");
}

// The predictor parameters of a Flate-only stream when they name the TIFF or a PNG predictor
// plainly: one dictionary (or a one-item array of it) of direct integers. Anything else (a
// reference, a value of another kind) might be read otherwise by other readers and is left alone.
std::optional<FilterParameters> plainPredictor(CosDocument& source, const CosDictionary& dictionary)
{
    CosObjectPtr parameters = dictionary.get("DecodeParms");
    if (!parameters) {
        parameters = dictionary.get("DP");
    }
    parameters = source.resolve(parameters);
    if (const auto* array = parameters->as<CosArray>()) {
        if (array->size() != 1) {
            return std::nullopt;
        }
        parameters = source.resolve(array->at(0));
    }
    const auto* entries = parameters->as<CosDictionary>();
    if (entries == nullptr) {
        return std::nullopt;
    }
    for (const CosDictionaryEntry& entry : entries->entries()) {
        if (!entry.value || !entry.value->is<CosInteger>()) {
            return std::nullopt;
        }
    }
    const FilterParameters params = FilterParameters::fromDictionary(entries);
    if (params.predictor != 2 && (params.predictor < 10 || params.predictor > 15)) {
        return std::nullopt;
    }
    return params;
}

std::optional<std::int64_t> positiveInteger(CosDocument& source, const CosObjectPtr& value, std::int64_t max)
{
    const auto* integer = source.resolve(value)->as<CosInteger>();
    if (integer == nullptr || integer->value() < 1 || integer->value() > max) {
        return std::nullopt;
    }
    return integer->value();
}

// Colour components of an image colour space, for the families whose count the space itself fixes.
std::optional<std::int64_t> colourComponents(CosDocument& source, const CosObjectPtr& value)
{
    const CosObjectPtr space = source.resolve(value);
    const auto* array = space->as<CosArray>();
    const auto* family = (array != nullptr && !array->empty() ? source.resolve(array->at(0)) : space)->as<CosName>();
    if (family == nullptr) {
        return std::nullopt;
    }
    const std::string& name = family->value();
    if (name == "DeviceGray" || name == "G" || name == "CalGray" || name == "Indexed" || name == "I" || name == "Separation") {
        return 1;
    }
    if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB" || name == "Lab") {
        return 3;
    }
    if (name == "DeviceCMYK" || name == "CMYK") {
        return 4;
    }
    if (name == "ICCBased" && array != nullptr && array->size() == 2) {
        const auto profile = cosCast<CosStream>(source.resolve(array->at(1)));
        return profile ? positiveInteger(source, profile->dictionary()->get("N"), 32) : std::nullopt;
    }
    if (name == "DeviceN" && array != nullptr && array->size() >= 2) {
        const auto* names = source.resolve(array->at(1))->as<CosArray>();
        return names != nullptr && !names->empty() ? std::optional(static_cast<std::int64_t>(names->size())) : std::nullopt;
    }
    return std::nullopt;
}

// The sample bytes an image reads: its rows, each padded to a whole byte.
std::optional<std::int64_t> imageDataSize(CosDocument& source, const CosDictionary& dictionary)
{
    const auto* subtype = source.resolve(dictionary.get("Subtype"))->as<CosName>();
    if (subtype == nullptr || subtype->value() != "Image") {
        return std::nullopt;
    }
    constexpr std::int64_t kMaxSide = std::int64_t { 1 } << 20;
    const auto width = positiveInteger(source, dictionary.get("Width"), kMaxSide);
    const auto height = positiveInteger(source, dictionary.get("Height"), kMaxSide);
    const auto* mask = source.resolve(dictionary.get("ImageMask"))->as<CosBoolean>();
    const bool imageMask = mask != nullptr && mask->value();
    const auto bits = imageMask ? std::optional<std::int64_t>(1) : positiveInteger(source, dictionary.get("BitsPerComponent"), 16);
    const auto colours = imageMask ? std::optional<std::int64_t>(1) : colourComponents(source, dictionary.get("ColorSpace"));
    if (!width || !height || !bits || !colours) {
        return std::nullopt;
    }
    return *height * ((*width * *colours * *bits + 7) / 8);
}

// Copies everything reachable from the values it is given. Containers are filled from an explicit
// stack rather than by recursion, so long chains (outline items linked by /Next, pages of a flat
// tree) cannot exhaust the call stack; objects are reached in depth-first pre-order.
class GraphCopier {
public:
    GraphCopier(CosDocument& source, int deflateLevel, bool recompress, bool dropDamaged)
        : source_(source), deflater_(deflateLevel), recompress_(recompress), dropDamaged_(dropDamaged)
    {
    }

    CosObjectPtr copy(const CosObjectPtr& value)
    {
        CosObjectPtr result = copyValue(value, 0);
        drain();
        return result;
    }

    std::size_t copiedCount() const { return copied_; }
    std::size_t recompressedCount() const { return recompressed_; }

    // Adds the copies to the builder and numbers them as added: the objects packed into object
    // streams first, then the streams, each kind in the order reached. The cross-reference rows
    // then form one run per kind, which the predictor reduces to almost nothing; numbered as
    // reached, every switch between kinds costs two rows of noise (a third of the stream's size
    // on a large document). Every copy of a reference shares one object, so renumbering it here
    // renumbers every place that names it.
    void addTo(CosDocumentBuilder& builder)
    {
        for (const bool streams : { false, true }) {
            for (const Copy& copy : copies_) {
                if (copy.object->is<CosStream>() == streams) {
                    *copy.reference = builder.add(copy.object);
                }
            }
        }
        copies_.clear();
    }

private:
    struct Copy {
        CosObjectPtr object;
        std::shared_ptr<CosReference> reference;
    };

    // A reference for a new object, numbered for now by the count so far; `addTo` gives the final one.
    std::shared_ptr<CosReference> added(CosObjectPtr object)
    {
        auto reference = std::make_shared<CosReference>(static_cast<std::int64_t>(copies_.size()) + 1, 0);
        copies_.push_back({ std::move(object), reference });
        return reference;
    }

    struct Job {
        CosObjectPtr source;
        CosObjectPtr target;
        std::size_t next = 0;
        int depth = 0;
        bool stream = false;
        // The data is now plain Flate: /Filter becomes FlateDecode and the parameters go.
        bool newlyCompressed = false;
        std::int64_t length = 0;
    };

    CosObjectPtr copyValue(const CosObjectPtr& value, int depth)
    {
        if (!value) {
            return CosNull::instance();
        }
        if (depth > detail::Nesting::kBudget) {
            throw StateError("objects nested too deeply to compact");
        }
        switch (value->kind()) {
        case CosKind::reference: {
            const auto& reference = value->to<CosReference>();
            if (const auto it = map_.find(reference); it != map_.end()) {
                return it->second;
            }
            return copyTarget(reference);
        }
        case CosKind::dictionary:
            return startContainer(value, std::make_shared<CosDictionary>(), depth + 1);
        case CosKind::array:
            return startContainer(value, std::make_shared<CosArray>(), depth + 1);
        case CosKind::string: {
            const auto& string = value->to<CosString>();
            return std::make_shared<CosString>(string.bytes(), string.isHex());
        }
        case CosKind::stream:
            return copyStream(std::nullopt, cosCast<CosStream>(value));
        default:
            return value;
        }
    }

    CosObjectPtr copyTarget(const CosReference& reference)
    {
        const CosObjectPtr resolved = source_.resolve(std::make_shared<CosReference>(reference));
        // A compact file that passes every check must not hide that the source lost objects.
        if (!dropDamaged_ && source_.isDamaged(reference.objectNumber())) {
            throw StateError("object " + std::to_string(reference.objectNumber())
                + " cannot be read whole; compact with damage dropped to write the file without it");
        }
        CosObjectPtr replacement;
        if (resolved->is<CosDictionary>() || resolved->is<CosArray>()) {
            CosObjectPtr target = resolved->is<CosDictionary>() ? CosObjectPtr(std::make_shared<CosDictionary>())
                                                                : CosObjectPtr(std::make_shared<CosArray>());
            replacement = added(target);
            map_[reference] = replacement;
            ++copied_;
            jobs_.push_back({ resolved, target, 0, 0 });
            return replacement;
        }
        if (resolved->is<CosStream>()) {
            return copyStream(reference, cosCast<CosStream>(resolved));
        }
        replacement = resolved->is<CosNull>() ? CosObjectPtr(CosNull::instance()) : copyValue(resolved, 0);
        map_[reference] = replacement;
        return replacement;
    }

    CosObjectPtr startContainer(const CosObjectPtr& source, CosObjectPtr target, int depth)
    {
        jobs_.push_back({ source, target, 0, depth });
        return target;
    }

    CosObjectPtr copyStream(const std::optional<CosReference>& reference, const std::shared_ptr<CosStream>& stream)
    {
        bool newlyCompressed = false;
        CosBytes bytes = chooseBytes(*stream, newlyCompressed);
        auto dictionary = std::make_shared<CosDictionary>();
        const auto length = static_cast<std::int64_t>(bytes.size());
        auto replacement = added(std::make_shared<CosStream>(dictionary, std::move(bytes)));
        if (reference) {
            map_[*reference] = replacement;
        }
        ++copied_;
        jobs_.push_back({ stream->dictionary(), dictionary, 0, 0, true, newlyCompressed, length });
        return replacement;
    }

    // The stored bytes, or a smaller Flate encoding of the same payload when recompressing.
    CosBytes chooseBytes(const CosStream& stream, bool& newlyCompressed)
    {
        const CosBytes& stored = stream.data();
        if (!recompress_) {
            return stored;
        }
        const auto filter = detail::absorbLayerFailure([&] { return source_.resolve(stream.dictionary()->get("Filter")); });
        if (!filter) {
            return stored;
        }
        const auto* chain = (*filter)->as<CosArray>();
        if ((*filter)->is<CosNull>() || (chain != nullptr && chain->empty())) {
            Bytes packed = deflater_.deflate(stored.view());
            if (packed.size() >= stored.size()) {
                return stored;
            }
            newlyCompressed = true;
            ++recompressed_;
            return CosBytes(std::move(packed));
        }
        const bool onlyFlate = isFlateName(*filter)
            || (chain != nullptr && chain->size() == 1
                && isFlateName(detail::absorbLayerFailure([&] { return source_.resolve(chain->at(0)); })
                                   .value_or(CosObjectPtr {})));
        if (!onlyFlate) {
            return stored;
        }
        // Inflating counts against the source's work budget like every decode: a bomb that the rest
        // of the budget cannot hold stays stored as it is.
        DecodeLimits limits;
        limits.maxDecodedBytes = static_cast<std::size_t>(std::min<std::uint64_t>(
            limits.maxDecodedBytes, source_.workBudget() > source_.workDone() ? source_.workBudget() - source_.workDone() : 0));
        const auto inflated = detail::absorbLayerFailure([&] { return inflateZlib(stored.view(), limits); });
        if (inflated) {
            source_.chargeWork(inflated->bytes.size());
        }
        // A payload cut short decodes for readers, but stored whole it would lose its tail for good.
        if (!inflated || inflated->truncated || (inflated->bytes.empty() && stored.size() > kEmptyInflateTolerance)) {
            return stored;
        }
        Bytes packed = deflater_.deflate(inflated->bytes);
        // Predicted rows often pack worse than the samples themselves: the samples are kept
        // instead (the predictor dropped) when they pack smaller still.
        if (auto plain = unpredicted(*stream.dictionary(), inflated->bytes)) {
            Bytes plainPacked = deflater_.deflate(*plain);
            if (plainPacked.size() < std::min(packed.size(), stored.size())) {
                newlyCompressed = true;
                ++recompressed_;
                return CosBytes(std::move(plainPacked));
            }
        }
        if (packed.size() >= stored.size()) {
            return stored;
        }
        ++recompressed_;
        return CosBytes(std::move(packed));
    }

    // The samples behind predicted rows, when the predictor is plain and the rows whole; or, for
    // an image, when its samples end within the present bytes of a partial last PNG row (readers
    // differ only in what they make of the bytes that row lacks).
    std::optional<Bytes> unpredicted(const CosDictionary& dictionary, const Bytes& predicted)
    {
        return detail::absorbLayerFailure([&]() -> std::optional<Bytes> {
            const auto params = plainPredictor(source_, dictionary);
            if (!params) {
                return std::nullopt;
            }
            if (predictorRowsWhole(predicted.size(), *params)) {
                return applyPredictor(predicted, *params);
            }
            const auto needed = params->predictor >= 10 ? imageDataSize(source_, dictionary) : std::nullopt;
            if (!needed) {
                return std::nullopt;
            }
            Bytes plain = undoPngPredictorKeepingPartialRow(predicted, *params);
            if (static_cast<std::int64_t>(plain.size()) < *needed) {
                return std::nullopt;
            }
            return plain;
        }).value_or(std::nullopt);
    }

    void drain()
    {
        while (!jobs_.empty()) {
            const std::size_t index = jobs_.size() - 1;
            if (!advance(index)) {
                finish(jobs_[index]);
                jobs_.pop_back();
            }
        }
    }

    // Copies the next element of the job; false when the job has none left. Stops after any
    // element that started work of its own, so that work is done first.
    bool advance(std::size_t index)
    {
        while (true) {
            Job& job = jobs_[index];
            const std::size_t before = jobs_.size();
            if (const auto* array = job.source->as<CosArray>()) {
                if (job.next >= array->size()) {
                    return false;
                }
                const CosObjectPtr item = array->at(job.next++);
                const int depth = job.depth;
                auto copied = copyValue(item, depth);
                jobs_[index].target->as<CosArray>()->add(std::move(copied));
            } else {
                const auto& entries = job.source->to<CosDictionary>().entries();
                if (job.next >= entries.size()) {
                    return false;
                }
                const CosDictionaryEntry entry = entries[job.next++];
                if (job.stream
                    && (entry.key == "Length" || (job.newlyCompressed && (entry.key == "DecodeParms" || entry.key == "DP")))) {
                    continue;
                }
                const int depth = job.depth;
                auto copied = copyValue(entry.value, depth);
                jobs_[index].target->as<CosDictionary>()->set(entry.key, std::move(copied));
            }
            if (jobs_.size() != before) {
                return true;
            }
        }
    }

    static void finish(const Job& job)
    {
        if (!job.stream) {
            return;
        }
        auto* dictionary = job.target->as<CosDictionary>();
        if (job.newlyCompressed) {
            dictionary->set("Filter", std::make_shared<CosName>("FlateDecode"));
        }
        dictionary->set("Length", std::make_shared<CosInteger>(job.length));
    }

    CosDocument& source_;
    detail::Deflater deflater_;
    bool recompress_;
    bool dropDamaged_;
    std::unordered_map<CosReference, CosObjectPtr> map_;
    std::vector<Job> jobs_;
    std::vector<Copy> copies_;
    std::size_t copied_ = 0;
    std::size_t recompressed_ = 0;
};

// The source's version when it reads as a number above 1.7, else "1.7".
std::string compactedVersion(const std::string& version)
{
    double value = 0;
    const char* end = version.data() + version.size();
    const auto parsed = std::from_chars(version.data(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end && value > 1.7 ? version : "1.7";
}

} // namespace

CosCompactor::CosCompactor(
    std::shared_ptr<CosDocument> source, int deflateLevel, bool recompressStreams, bool dropDamagedObjects)
    : source_(std::move(source)), deflateLevel_(deflateLevel), recompressStreams_(recompressStreams),
      dropDamagedObjects_(dropDamagedObjects)
{
}

CosCompactionResult CosCompactor::run() const
{
    CosDocument& source = *source_;
    if (source.securityHandler()) {
        throw ArgumentError("cannot compact an encrypted document; decrypt it first");
    }
    if (source.populatedRanges()) {
        throw ArgumentError("cannot compact an incomplete, progressively loaded document; load the complete file first");
    }
    const auto root = cosCast<CosReference>(source.trailer()->get("Root"));
    if (!root) {
        throw StateError(kNoCatalog);
    }

    GraphCopier copier(source, deflateLevel_, recompressStreams_, dropDamagedObjects_);
    const auto newRoot = cosCast<CosReference>(copier.copy(root));
    if (!newRoot) {
        throw StateError(kNoCatalog);
    }
    std::shared_ptr<CosReference> newInfo;
    const CosObjectPtr info = source.trailer()->get("Info");
    if (info && info->is<CosReference>() && source.resolve(info)->is<CosDictionary>()) {
        newInfo = cosCast<CosReference>(copier.copy(info));
    }
    CosDocumentBuilder builder;
    copier.addTo(builder);
    CosBuildOptions options;
    if (newInfo) {
        options.info = *newInfo;
    }
    options.objectStreams = true;
    options.version = compactedVersion(source.version());
    options.deflateLevel = deflateLevel_;
    options.preserveRealPrecision = true;

    CosCompactionResult result;
    result.bytes = builder.build(*newRoot, options);
    result.sourceObjectCount = source.xrefEntries().size();
    result.copiedObjectCount = copier.copiedCount();
    result.recompressedStreamCount = copier.recompressedCount();
    result.objects = builder.objects();
    return result;
}

} // namespace pdf
