/*
 * Shrinks a PDF document in two separate passes over the objects reachable from its catalogue and
 * information dictionary: one drops resource entries whose names nothing uses, the other merges
 * image, font and colour profile streams of equal content. Pruning first gathers used names and
 * candidate dictionaries, then filters the candidates, so a failure while gathering prunes
 * nothing. Merging fingerprints the candidate streams, notes which references repeat an earlier
 * stream, and only then rewrites the references held in reachable arrays and dictionaries.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compressor_page_content.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_serializer.h"
#include "pdf_cos/sha2.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page.h"

namespace pdf {
namespace {

// Every object the information dictionary and the catalogue reach, each instance once, references
// followed. The walk takes the information dictionary first and, within a container, the last
// value first: deduplication keeps the first copy met, so this order decides which one survives.
std::vector<CosObjectPtr> reachableGraph(CosDocument& cos)
{
    const auto& trailer = cos.trailer();
    std::vector<CosObjectPtr> stack { cos.catalog(), trailer ? trailer->get("Info") : nullptr };
    std::unordered_set<const CosObject*> visited;
    std::vector<CosObjectPtr> reachable;
    while (!stack.empty()) {
        CosObjectPtr object = cos.resolve(stack.back());
        stack.pop_back();
        // Identity is the address of the resolved object, so two references to one object count as
        // a single visit, and loops such as a page's link back to its parent end here.
        if (!visited.insert(object.get()).second) {
            continue;
        }
        reachable.push_back(object);
        if (const auto* stream = object->as<CosStream>()) {
            // The stream's dictionary is listed as an entry of its own. deduplicatePdfResources
            // relies on this: it rewrites only arrays and dictionaries, and would otherwise miss
            // references held by streams, such as an image's soft mask.
            stack.push_back(stream->dictionary());
        } else if (const auto* dictionary = object->as<CosDictionary>()) {
            for (const auto& entry : *dictionary) {
                stack.push_back(entry.value);
            }
        } else if (const auto* array = object->as<CosArray>()) {
            stack.insert(stack.end(), array->begin(), array->end());
        }
    }
    return reachable;
}

// The dictionary of a dictionary or a stream; null for anything else.
CosDictionary* ownerDictionary(const CosObjectPtr& object)
{
    if (auto* stream = object->as<CosStream>()) {
        return stream->dictionary().get();
    }
    return object->as<CosDictionary>();
}

bool hasDirectName(const CosDictionary& dictionary, std::string_view key, std::string_view value)
{
    const auto name = dictionary.getAs<CosName>(key);
    return name && name->value() == value;
}

// --- pruning ---

constexpr std::array<const char*, 7> kPrunedCategories { "Font", "XObject", "ColorSpace", "ExtGState", "Pattern", "Shading",
    "Properties" };

// Works in two steps: collect gathers, prune removes, and prune may run only after collect has
// returned true. Used names are pooled across the whole document and not kept per page, so if one
// page draws with F1, an F1 entry stays in every candidate dictionary.
class ResourcePruner {
public:
    explicit ResourcePruner(PdfDocument& document) : document_(document), cos_(document.cos()) {}

    // False when something in the document makes pruning unsafe (a PostScript XObject).
    bool collect(const std::vector<CosObjectPtr>& reachable)
    {
        for (const auto& object : reachable) {
            if (const auto* name = object->as<CosName>()) {
                // A name reachable as a value counts as used, even outside content streams.
                // Dictionary keys do not get here, because reachableGraph pushes only values;
                // otherwise each resource would count as used through its own entry.
                used_.insert(name->value());
            }
            const CosDictionary* dictionary = ownerDictionary(object);
            if (dictionary == nullptr) {
                continue;
            }
            if (hasDirectName(*dictionary, "Subtype", "PS")) {
                return false;
            }
            collectOwner(object, *dictionary);
        }
        // Page content is read here because collectOwner does not follow a page's Contents entry.
        // addCandidate ignores resources that the graph walk has already registered.
        for (const auto& page : document_.pages()) {
            addCandidate(page->resources());
            collectNames(detail::strictPageContent(cos_, *page->dictionary()));
        }
        return true;
    }

    [[nodiscard]] std::int64_t prune()
    {
        std::int64_t removed = 0;
        for (const auto& resources : candidates_) {
            // Protection is tested here and not when a candidate is added, because a dictionary
            // can be registered through a page first and turn out later in the walk to have a
            // protected owner too.
            if (protected_.contains(resources.get())) {
                continue;
            }
            for (const char* category : kPrunedCategories) {
                removed += pruneCategory(*resources, category);
            }
        }
        return removed;
    }

private:
    void collectOwner(const CosObjectPtr& object, const CosDictionary& dictionary)
    {
        // DR holds a form's default resources, which a viewer may need when it builds field
        // appearances later, so absence from present content proves nothing.
        if (const auto form = cosCast<CosDictionary>(cos_.resolve(dictionary.get("DR")))) {
            protected_.insert(form.get());
        }
        if (const auto resources = cosCast<CosDictionary>(cos_.resolve(dictionary.get("Resources")))) {
            addCandidate(resources);
            // One dictionary may serve several owners. A single owner outside the prunable kinds
            // protects it for all of them.
            if (!prunableOwner(dictionary)) {
                protected_.insert(resources.get());
            }
        }
        // A DA string is a small piece of content such as "/Helv 12 Tf 0 g", so the content parser
        // can read it and Helv becomes a used name.
        if (const auto appearance = cosCast<CosString>(cos_.resolve(dictionary.get("DA")))) {
            collectNames(appearance->bytes());
        }
        // Appearance streams are read through AP even when they lack the Subtype that the form
        // test below looks for.
        if (dictionary.containsKey("AP")) {
            collectAppearances(dictionary.get("AP"));
        }
        // Type 3 glyph procedures are content streams that need no Subtype, so they are found
        // through the font's CharProcs.
        if (const auto glyphs = cosCast<CosDictionary>(cos_.resolve(dictionary.get("CharProcs")))) {
            for (const auto& entry : *glyphs) {
                if (const auto glyph = cosCast<CosStream>(cos_.resolve(entry.value))) {
                    collectStream(glyph);
                }
            }
        }
        const auto stream = cosCast<CosStream>(object);
        if (stream && (hasDirectName(dictionary, "Subtype", "Form") || isPatternType1(dictionary))) {
            collectStream(stream);
        }
    }

    [[nodiscard]] bool isPatternType1(const CosDictionary& dictionary) const
    {
        const auto type = cosCast<CosInteger>(cos_.resolve(dictionary.get("PatternType")));
        return type && type->value() == 1;
    }

    // Owners whose resources only their own content names: pages, page-tree nodes, forms, Type 3
    // fonts and tiling patterns. Any other owner's resources may be named from places this pass
    // does not read.
    [[nodiscard]] bool prunableOwner(const CosDictionary& dictionary) const
    {
        const auto type = dictionary.typeName();
        return (type && (*type == "Page" || *type == "Pages")) || hasDirectName(dictionary, "Subtype", "Form")
            || hasDirectName(dictionary, "Subtype", "Type3") || isPatternType1(dictionary);
    }

    void addCandidate(const std::shared_ptr<CosDictionary>& resources)
    {
        if (resources && candidateSet_.insert(resources.get()).second) {
            candidates_.push_back(resources);
        }
    }

    void collectAppearances(const CosObjectPtr& root)
    {
        std::unordered_set<const CosObject*> visited;
        // An appearance may be a stream or a dictionary of states, such as On and Off, so the walk
        // goes down through dictionaries until it meets streams.
        std::vector<CosObjectPtr> stack { root };
        while (!stack.empty()) {
            const CosObjectPtr object = cos_.resolve(stack.back());
            stack.pop_back();
            if (!visited.insert(object.get()).second) {
                continue;
            }
            if (const auto stream = cosCast<CosStream>(object)) {
                collectStream(stream);
            } else if (const auto* dictionary = object->as<CosDictionary>()) {
                for (const auto& entry : *dictionary) {
                    stack.push_back(entry.value);
                }
            }
        }
    }

    void collectStream(const std::shared_ptr<CosStream>& stream)
    {
        // A stream reached by several routes, say as an appearance and as a form, is decoded once.
        // The decoded data lives until the end of the statement, long enough for the view given to
        // collectNames.
        if (parsed_.insert(stream.get()).second) {
            collectNames(cos_.decodeStreamData(stream).view());
        }
    }

    void collectNames(ByteView content)
    {
        auto cursor = ContentStreamParser::cursor(content);
        while (cursor.nextOperator()) {
            const ContentOperation operation = cursor.takeOperation();
            if (operation.numbers()) {
                continue;
            }
            // Operands count whatever the operator is, so a marked content tag that happens to
            // equal a resource name also keeps that entry.
            for (const auto& operand : operation.operands()) {
                collectOperandNames(operand);
            }
        }
    }

    // Dictionary keys are not names in this sense; their values are (an inline image's colour
    // space names a resource).
    void collectOperandNames(const CosObjectPtr& operand)
    {
        std::vector<const CosObject*> stack { operand.get() };
        while (!stack.empty()) {
            const CosObject* object = stack.back();
            stack.pop_back();
            if (object == nullptr) {
                continue;
            }
            if (const auto* name = object->as<CosName>()) {
                used_.insert(name->value());
            } else if (const auto* array = object->as<CosArray>()) {
                for (const auto& item : *array) {
                    stack.push_back(item.get());
                }
            } else if (const auto* dictionary = object->as<CosDictionary>()) {
                for (const auto& entry : *dictionary) {
                    stack.push_back(entry.value.get());
                }
            }
        }
    }

    std::int64_t pruneCategory(CosDictionary& resources, const char* category)
    {
        const auto entries = cosCast<CosDictionary>(cos_.resolve(resources.get(category)));
        if (!entries) {
            return 0;
        }
        auto kept = std::make_shared<CosDictionary>();
        std::int64_t dropped = 0;
        for (const auto& entry : *entries) {
            if (used_.contains(entry.key)) {
                kept->set(entry.key, entry.value);
            } else {
                ++dropped;
            }
        }
        if (dropped > 0) {
            // A category shared by several resource dictionaries becomes one filtered copy in each.
            resources.set(category, std::move(kept));
        }
        // A shared category is counted once per candidate: if two candidates share a Font
        // dictionary of five entries and two are used, each reports three dropped, six in total.
        return dropped;
    }

    PdfDocument& document_;
    CosDocument& cos_;
    // These colour spaces stand in for the device ones without any content naming them, so they
    // count as used from the start.
    std::unordered_set<std::string> used_ { "DefaultGray", "DefaultRGB", "DefaultCMYK" };
    std::vector<std::shared_ptr<CosDictionary>> candidates_;
    std::unordered_set<const CosDictionary*> candidateSet_;
    std::unordered_set<const CosDictionary*> protected_;
    std::unordered_set<const CosStream*> parsed_;
};

// --- deduplication ---

constexpr int kFingerprintDepthLimit = 64;

std::string lowerHex(ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string base64Text(ByteView bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        group |= left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0;
        group |= left > 2 ? static_cast<std::uint32_t>(bytes[i + 2]) : 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // The 24-bit group is cut into four 6-bit indexes, highest first, and left + 1 of them
            // carry data. For the two bytes 4D 61 the group is 4D6100, the indexes are 19, 22 and
            // 4, and the fourth place is padding: "TWE=".
            text += k <= left ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

// A name's characters (one per byte) as a JSON string literal.
std::string jsonQuoted(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            quoted += "\\u00";
            quoted += kDigits[byte >> 4];
            quoted += kDigits[byte & 0x0F];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A text that two objects share exactly when they hold the same content with references followed,
// whatever their object numbers; none for what must never be merged (optional content, structure)
// and for cycles or nesting too deep to compare.
class ContentFingerprint {
public:
    explicit ContentFingerprint(CosDocument& cos) : cos_(cos) {}

    // The prefixes n, s and v keep names, strings and numbers apart. Integers and reals share one
    // prefix, so only their printed digits tell them apart.
    std::optional<std::string> of(const CosObjectPtr& value, int depth = 0)
    {
        if (depth > kFingerprintDepthLimit) {
            return std::nullopt;
        }
        const CosObjectPtr object = cos_.resolve(value);
        switch (object->kind()) {
        case CosKind::name:
            return "n:" + jsonQuoted(object->to<CosName>().value());
        case CosKind::string:
            return "s:" + base64Text(object->to<CosString>().bytes());
        case CosKind::integer:
            return "v:" + std::to_string(object->to<CosInteger>().value());
        case CosKind::real: {
            const double real = object->to<CosReal>().value();
            if (!std::isfinite(real)) {
                return std::nullopt;
            }
            return "v:" + CosSerializer::formatRealExact(real);
        }
        case CosKind::array:
        case CosKind::dictionary:
        case CosKind::stream:
            return container(object, depth);
        default:
            return object->toString();
        }
    }

private:
    std::optional<std::string> container(const CosObjectPtr& object, int depth)
    {
        // path_ holds the containers open between the root and this one, not all those seen so
        // far. An object used twice side by side is therefore fine, while meeting it inside itself
        // is a cycle. This return comes before the guard exists, so the outer visit keeps its
        // entry.
        if (!path_.insert(object.get()).second) {
            return std::nullopt;
        }
        // The guard removes the entry on every way out, early returns included. A leftover entry
        // would make a later use of the same object look like a cycle.
        struct Leave {
            std::unordered_set<const CosObject*>& path;
            const CosObject* object;
            ~Leave() { path.erase(object); }
        } leave { path_, object.get() };
        if (const auto* array = object->as<CosArray>()) {
            std::string text = "[";
            for (std::size_t i = 0; i < array->size(); ++i) {
                const auto item = of(array->items()[i], depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                text += (i == 0 ? "" : ",") + *item;
            }
            return text + "]";
        }
        const auto* stream = object->as<CosStream>();
        const CosDictionary& dictionary = stream ? *stream->dictionary() : object->to<CosDictionary>();
        // The test applies at each level, since nested values come back here through of(), so an
        // image is also left alone when its mask has one of these keys.
        if (dictionary.containsKey("OC") || dictionary.containsKey("StructParent") || dictionary.containsKey("StructParents")) {
            return std::nullopt;
        }
        std::vector<const CosDictionaryEntry*> entries;
        for (const auto& entry : dictionary) {
            // Length repeats what the hash of the data already covers, so streams that differ only
            // in this entry can still match.
            if (!(stream && entry.key == "Length")) {
                entries.push_back(&entry);
            }
        }
        // Key order has no meaning in a PDF dictionary; sorting gives equal dictionaries the same
        // text.
        std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
        std::string text = "{";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto value = of(entries[i]->value, depth + 1);
            if (!value) {
                return std::nullopt;
            }
            text += (i == 0 ? "" : ",") + jsonQuoted(entries[i]->key) + ":" + *value;
        }
        text += "}";
        if (stream) {
            // The data is hashed as held, without decodeStreamData, and entries such as Filter are
            // part of the dictionary text. The same picture compressed in two ways therefore stays
            // as two streams.
            text += ":" + lowerHex(Sha256::of(stream->data().view()));
        }
        return text;
    }

    CosDocument& cos_;
    std::unordered_set<const CosObject*> path_;
};

// Image streams, embedded font programs and ICC profiles, each once, in reachable order.
std::vector<std::shared_ptr<CosStream>> mergeCandidates(CosDocument& cos, const std::vector<CosObjectPtr>& reachable)
{
    std::vector<std::shared_ptr<CosStream>> candidates;
    std::unordered_set<const CosStream*> seen;
    const auto add = [&](const CosObjectPtr& value) {
        if (auto stream = cosCast<CosStream>(value); stream && seen.insert(stream.get()).second) {
            candidates.push_back(std::move(stream));
        }
    };
    for (const auto& object : reachable) {
        if (const auto* stream = object->as<CosStream>(); stream && hasDirectName(*stream->dictionary(), "Subtype", "Image")) {
            add(object);
        } else if (const auto* dictionary = object->as<CosDictionary>()) {
            // A font program is recognised by the key that points to it, not by its own
            // dictionary.
            for (const char* key : { "FontFile", "FontFile2", "FontFile3" }) {
                if (dictionary->containsKey(key)) {
                    add(cos.resolve(dictionary->get(key)));
                }
            }
        } else if (const auto* array = object->as<CosArray>(); array && array->size() >= 2) {
            const auto first = cosCast<CosName>(cos.resolve(array->items()[0]));
            if (first && first->value() == "ICCBased") {
                add(cos.resolve(array->items()[1]));
            }
        }
    }
    return candidates;
}

void redirect(CosObjectPtr& value, const std::unordered_map<CosReference, CosReference>& duplicates)
{
    if (const auto* reference = value ? value->as<CosReference>() : nullptr) {
        if (const auto it = duplicates.find(*reference); it != duplicates.end()) {
            // A new reference is stored instead of changing the old object, which other holders
            // may share. One lookup is enough, because a target in the map is the first stream of
            // its content and not itself a duplicate.
            value = std::make_shared<CosReference>(it->second);
        }
    }
}

} // namespace

PdfResourceOptimizationStats prunePdfResources(PdfDocument& document)
{
    const std::vector<CosObjectPtr> reachable = reachableGraph(document.cos());
    ResourcePruner pruner(document);
    try {
        if (!pruner.collect(reachable)) {
            return {};
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the document, so it goes on to the caller. This
        // clause must stand before the one for std::exception, from which bad_alloc derives.
        throw;
    } catch (const std::exception&) {
        // Content this pass cannot read may name anything: nothing is pruned.
        return {};
    }
    return { pruner.prune() };
}

// Returns the number of streams found to be copies, not of references rewritten. The copies are
// not deleted here; reachable arrays and dictionaries just stop pointing to them.
std::int64_t deduplicatePdfResources(PdfDocument& document)
{
    CosDocument& cos = document.cos();
    const std::vector<CosObjectPtr> reachable = reachableGraph(cos);
    ContentFingerprint fingerprint(cos);
    std::unordered_map<std::string, CosReference> firstByDigest;
    std::unordered_map<CosReference, CosReference> duplicates;
    for (const auto& stream : mergeCandidates(cos, reachable)) {
        // Merging works by rewriting references, so a stream without one can neither be replaced
        // nor serve as a target.
        const auto reference = cos.referenceTo(*stream);
        const CosDictionary& dictionary = *stream->dictionary();
        if (!reference || dictionary.containsKey("StructParent") || dictionary.containsKey("StructParents")) {
            continue;
        }
        // Fingerprints follow references and are all taken before any rewriting. Equal images 10
        // and 20 with equal masks 11 and 21 thus match in one pass, though their mask references
        // differ.
        const auto text = fingerprint.of(stream);
        if (!text) {
            continue;
        }
        // try_emplace leaves an existing entry alone, so the stored reference is that of the first
        // stream met with this content.
        const auto [first, inserted] = firstByDigest.try_emplace(lowerHex(Sha256::of(byteView(*text))), *reference);
        if (!inserted && !(first->second == *reference)) {
            duplicates.try_emplace(*reference, first->second);
        }
    }
    if (duplicates.empty()) {
        return 0;
    }
    for (const auto& object : reachable) {
        if (auto* array = object->as<CosArray>()) {
            for (auto& item : array->items()) {
                redirect(item, duplicates);
            }
        } else if (auto* dictionary = object->as<CosDictionary>()) {
            for (const auto& entry : dictionary->entries()) {
                CosObjectPtr value = entry.value;
                redirect(value, duplicates);
                // This compares pointers: redirect stores a new object only when it changes
                // something, so other entries are not set again.
                if (value != entry.value) {
                    dictionary->set(entry.key, std::move(value));
                }
            }
        }
    }
    return static_cast<std::int64_t>(duplicates.size());
}

} // namespace pdf
