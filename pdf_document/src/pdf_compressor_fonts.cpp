#include <array>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/sha2.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page.h"
#include "pdf_document/pdf_subset_font_program.h"
#include "zlib_deflate.h"

namespace pdf {
namespace {

constexpr std::size_t kFontScanObjectLimit = 1'000'000;
constexpr int kFontProgramDeflateLevel = 6;
constexpr std::size_t kSubsetTagLength = 6;
constexpr std::array<const char*, 3> kFontFileKeys { "FontFile", "FontFile2", "FontFile3" };

// Objects of one kind in the order first met, each instance once.
template <class T> class IdentityList {
public:
    bool add(const std::shared_ptr<T>& object)
    {
        if (!index_.insert(object.get()).second) {
            return false;
        }
        items_.push_back(object);
        return true;
    }
    [[nodiscard]] bool contains(const T* object) const { return index_.contains(object); }
    [[nodiscard]] const std::vector<std::shared_ptr<T>>& items() const { return items_; }

private:
    std::vector<std::shared_ptr<T>> items_;
    std::unordered_set<const T*> index_;
};

struct FontStreamHolder {
    std::shared_ptr<CosDictionary> dictionary;
    std::string key;
};

// A program stream with one entry per font that uses it: the CIDFont dictionary when that font can
// be subset, null when it cannot (a simple font, a Type 1 program, an embedded CMap).
struct FontProgramUsers {
    std::shared_ptr<CosStream> program;
    std::vector<std::shared_ptr<CosDictionary>> fonts;
};

// Everything the font pass needs to know about the document, collected in one walk.
class FontScan {
public:
    explicit FontScan(PdfDocument& document) : document_(document), cos_(document.cos()) {}

    // Throws on anything it cannot read; the pass then changes nothing.
    void collect()
    {
        for (const auto& page : document_.pages()) {
            pageDictionaries_.add(page->dictionary());
        }
        if (!cos_.trailer()) {
            throw ArgumentError("document has no trailer");
        }
        walk(cos_.trailer(), [this](const CosObjectPtr& object) { visitMain(object); });
        const auto root = cosCast<CosDictionary>(cos_.resolve(cos_.trailer()->get("Root")));
        if (root && root->containsKey("AcroForm")) {
            walk(
                root->get("AcroForm"),
                [this](const CosObjectPtr& object) {
                    if (const auto* dictionary = object->as<CosDictionary>()) {
                        for (const char* key : kFontFileKeys) {
                            if (const auto program = cosCast<CosStream>(cos_.resolve(dictionary->get(key)))) {
                                formFieldPrograms_.add(program);
                            }
                        }
                    }
                },
                true);
        }
        collectProgramUsers();
        for (const auto& stream : contentStreams_.items()) {
            collectCodes(cos_.decodeStreamData(stream).view());
        }
        for (const auto& stream : streams_.items()) {
            const auto& dictionary = *stream->dictionary();
            if (name(dictionary.get("Subtype")) == "PS" || dictionary.containsKey("F")) {
                throw ArgumentError("External or PostScript content");
            }
        }
    }

    [[nodiscard]] std::int64_t subsetPrograms()
    {
        std::int64_t count = 0;
        for (const auto& users : programUsers_) {
            if (!mayReplace(users)) {
                continue;
            }
            try {
                count += replace(users) ? 1 : 0;
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // This program stays whole; the others are still worth trying.
            }
        }
        return count;
    }

    // Codes any text shows: each string's bytes as big-endian pairs, an odd last byte alone.
    void collectCodes(ByteView content)
    {
        auto cursor = ContentStreamParser::cursor(content);
        while (const auto op = cursor.nextOperator()) {
            if (*op != "Tj" && *op != "TJ" && *op != "'" && *op != "\"") {
                continue;
            }
            const ContentOperation operation = cursor.takeOperation();
            for (const auto& operand : operation.operands()) {
                if (const auto* text = operand->as<CosString>()) {
                    addCodes(text->bytes());
                } else if (const auto* items = operand->as<CosArray>()) {
                    for (const auto& item : *items) {
                        if (const auto* part = item->as<CosString>()) {
                            addCodes(part->bytes());
                        }
                    }
                }
            }
        }
    }

private:
    void addCodes(const Bytes& bytes)
    {
        std::size_t i = 0;
        for (; i + 1 < bytes.size(); i += 2) {
            addCode((std::size_t { bytes[i] } << 8) | bytes[i + 1]);
        }
        if (i < bytes.size()) {
            addCode(bytes[i]);
        }
    }
    void addCode(std::size_t code)
    {
        if (!codeSeen_[code]) {
            codeSeen_[code] = true;
            usedCodes_.push_back(static_cast<std::int64_t>(code));
        }
    }

    [[nodiscard]] std::string name(const CosObjectPtr& value)
    {
        const auto resolved = cosCast<CosName>(cos_.resolve(value));
        return resolved ? resolved->value() : std::string();
    }

    // Visits every object reachable from `root` once, references followed, taking the last value
    // of a container first. `skipBacklinks` keeps the walk out of the page tree; `stopAtStream`
    // visits streams without their dictionaries.
    template <class Visit> void walk(const CosObjectPtr& root, Visit visit, bool skipBacklinks = false, bool stopAtStream = false)
    {
        std::unordered_set<const CosObject*> visited;
        std::vector<CosObjectPtr> stack { root };
        while (!stack.empty()) {
            const CosObjectPtr object = cos_.resolve(stack.back());
            stack.pop_back();
            if (!visited.insert(object.get()).second) {
                continue;
            }
            const auto* dictionary = object->as<CosDictionary>();
            if (skipBacklinks && dictionary) {
                const std::string type = name(dictionary->get("Type"));
                if (pageDictionaries_.contains(dictionary) || type == "Page" || type == "Pages") {
                    continue;
                }
            }
            if (visited.size() > kFontScanObjectLimit) {
                throw ArgumentError("Document object limit");
            }
            visit(object);
            if (const auto* stream = object->as<CosStream>()) {
                if (!stopAtStream) {
                    stack.push_back(stream->dictionary());
                }
            } else if (dictionary) {
                for (const auto& entry : *dictionary) {
                    stack.push_back(entry.value);
                }
            } else if (const auto* array = object->as<CosArray>()) {
                stack.insert(stack.end(), array->begin(), array->end());
            }
        }
    }

    void visitMain(const CosObjectPtr& object)
    {
        if (const auto stream = cosCast<CosStream>(object)) {
            streams_.add(stream);
            const auto& dictionary = *stream->dictionary();
            const auto patternType = cosCast<CosInteger>(cos_.resolve(dictionary.get("PatternType")));
            if (name(dictionary.get("Subtype")) == "Form" || (patternType && patternType->value() == 1)) {
                contentStreams_.add(stream);
            }
        } else if (const auto* array = object->as<CosArray>()) {
            for (const auto& item : *array) {
                if (const auto element = cosCast<CosStream>(cos_.resolve(item))) {
                    arrayStreams_.add(element);
                }
            }
        } else if (const auto dictionary = cosCast<CosDictionary>(object)) {
            visitDictionary(dictionary);
        }
    }

    void visitDictionary(const std::shared_ptr<CosDictionary>& dictionary)
    {
        dictionaries_.add(dictionary);
        for (const auto& entry : *dictionary) {
            if (const auto stream = cosCast<CosStream>(cos_.resolve(entry.value))) {
                streamHolders_[stream.get()].push_back({ dictionary, entry.key });
            }
        }
        if (name(dictionary->get("Type")) == "Page" || pageDictionaries_.contains(dictionary.get())) {
            collectPageContents(*dictionary);
        }
        for (const char* key : { "AP", "CharProcs" }) {
            if (dictionary->containsKey(key)) {
                walk(
                    dictionary->get(key),
                    [this](const CosObjectPtr& object) {
                        if (const auto stream = cosCast<CosStream>(object)) {
                            contentStreams_.add(stream);
                        }
                    },
                    false, true);
            }
        }
    }

    // A text operation may be cut between two streams of a page's content array, so the streams
    // are read joined here as well as one by one later.
    void collectPageContents(const CosDictionary& page)
    {
        const CosObjectPtr contents = cos_.resolve(page.get("Contents"));
        if (const auto stream = cosCast<CosStream>(contents)) {
            contentStreams_.add(stream);
        } else if (const auto* array = contents->as<CosArray>()) {
            Bytes joined;
            for (const auto& item : *array) {
                if (const auto part = cosCast<CosStream>(cos_.resolve(item))) {
                    contentStreams_.add(part);
                    const CosBytes data = cos_.decodeStreamData(part);
                    joined.insert(joined.end(), data.view().begin(), data.view().end());
                    joined.push_back('\n');
                }
            }
            collectCodes(ByteView(joined.data(), joined.size()));
        }
    }

    [[nodiscard]] bool qualifies(const CosDictionary& font, const CosArray& descendants, std::shared_ptr<CosDictionary>& cidFont)
    {
        const std::string encoding = name(font.get("Encoding"));
        if (name(font.get("Subtype")) != "Type0" || (encoding != "Identity-H" && encoding != "Identity-V")
            || descendants.size() != 1) {
            return false;
        }
        cidFont = cosCast<CosDictionary>(cos_.resolve(descendants.at(0)));
        if (!cidFont) {
            return false;
        }
        const std::string subtype = name(cidFont->get("Subtype"));
        return subtype == "CIDFontType2" || subtype == "CIDFontType0";
    }

    void addUser(const CosDictionary& fontDictionary, const std::shared_ptr<CosDictionary>& user)
    {
        const auto descriptor = cosCast<CosDictionary>(cos_.resolve(fontDictionary.get("FontDescriptor")));
        if (!descriptor) {
            return;
        }
        for (const char* key : kFontFileKeys) {
            if (const auto program = cosCast<CosStream>(cos_.resolve(descriptor->get(key)))) {
                auto [at, added] = programIndex_.try_emplace(program.get(), programUsers_.size());
                if (added) {
                    programUsers_.push_back({ program, {} });
                }
                programUsers_[at->second].fonts.push_back(user);
            }
        }
    }

    void collectProgramUsers()
    {
        std::unordered_set<const CosObject*> descendants;
        for (const auto& dictionary : dictionaries_.items()) {
            if (const auto array = cosCast<CosArray>(cos_.resolve(dictionary->get("DescendantFonts")))) {
                for (const auto& item : *array) {
                    if (const auto descendant = cosCast<CosDictionary>(cos_.resolve(item))) {
                        descendants.insert(descendant.get());
                    }
                }
            }
        }
        for (const auto& dictionary : dictionaries_.items()) {
            if (descendants.contains(dictionary.get())) {
                continue;
            }
            const auto array = cosCast<CosArray>(cos_.resolve(dictionary->get("DescendantFonts")));
            if (!array || array->size() == 1) {
                std::shared_ptr<CosDictionary> font = dictionary;
                if (array) {
                    if (auto only = cosCast<CosDictionary>(cos_.resolve(array->at(0)))) {
                        font = std::move(only);
                    }
                }
                std::shared_ptr<CosDictionary> cidFont;
                const bool subsettable = array && qualifies(*dictionary, *array, cidFont) && cidFont == font;
                addUser(*font, subsettable ? font : nullptr);
            } else {
                for (const auto& item : *array) {
                    if (const auto font = cosCast<CosDictionary>(cos_.resolve(item))) {
                        addUser(*font, nullptr);
                    }
                }
            }
        }
    }

    [[nodiscard]] bool mayReplace(const FontProgramUsers& users) const
    {
        const CosStream* program = users.program.get();
        if (formFieldPrograms_.contains(program) || arrayStreams_.contains(program)) {
            return false;
        }
        for (const auto& font : users.fonts) {
            if (!font) {
                return false;
            }
        }
        const auto holders = streamHolders_.find(program);
        if (holders != streamHolders_.end()) {
            for (const auto& holder : holders->second) {
                if (holder.key != "FontFile2" && holder.key != "FontFile3") {
                    return false;
                }
            }
        }
        return true;
    }

    // The glyph ids the pooled codes select in one CIDFont.
    void addGlyphs(const CosDictionary& cidFont, const PdfSubsetFontProgram& program, std::vector<std::int64_t>& glyphs)
    {
        const CosObjectPtr map = cos_.resolve(cidFont.get("CIDToGIDMap"));
        if (const auto stream = cosCast<CosStream>(map)) {
            const CosBytes data = cos_.decodeStreamData(stream);
            const ByteView bytes = data.view();
            if (bytes.size() % 2 != 0) {
                throw ArgumentError("odd CIDToGIDMap length");
            }
            for (const std::int64_t code : usedCodes_) {
                const auto at = static_cast<std::size_t>(code) * 2;
                if (at + 1 < bytes.size()) {
                    glyphs.push_back((std::int64_t { bytes[at] } << 8) | bytes[at + 1]);
                }
            }
        } else if (map->kind() == CosKind::null || name(map) == "Identity") {
            for (const std::int64_t code : usedCodes_) {
                glyphs.push_back(program.glyphForCid(code));
            }
        } else {
            throw ArgumentError("unsupported CIDToGIDMap");
        }
    }

    // False when the subset would not make the stream shorter.
    [[nodiscard]] bool replace(const FontProgramUsers& users)
    {
        const auto& old = users.program;
        const CosBytes decoded = cos_.decodeStreamData(old);
        const PdfSubsetFontProgram program = PdfSubsetFontProgram::parse(decoded.view());
        std::vector<std::int64_t> glyphs { 0 };
        for (const auto& font : users.fonts) {
            addGlyphs(*font, program, glyphs);
        }
        const auto subset = program.subset(glyphs);
        if (!subset) {
            return false;
        }
        Bytes compressed = detail::deflateZlibGrowing(ByteView(subset->data(), subset->size()), kFontProgramDeflateLevel);
        if (compressed.size() >= old->data().size()) {
            return false;
        }
        auto dictionary = std::make_shared<CosDictionary>(old->dictionary()->entries());
        dictionary->set("Filter", std::make_shared<CosName>("FlateDecode"));
        dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(compressed.size())));
        dictionary->remove("DecodeParms");
        if (dictionary->containsKey("Length1")) {
            dictionary->set("Length1", std::make_shared<CosInteger>(static_cast<std::int64_t>(subset->size())));
        }
        auto replacement = std::make_shared<CosStream>(std::move(dictionary), std::move(compressed));

        if (const auto reference = cos_.referenceTo(*old)) {
            cos_.adoptObject(*reference, replacement);
        }
        if (const auto holders = streamHolders_.find(old.get()); holders != streamHolders_.end()) {
            for (const auto& holder : holders->second) {
                if (holder.dictionary->get(holder.key).get() == old.get()) {
                    holder.dictionary->set(holder.key, replacement);
                }
            }
        }
        renameSubset(users.fonts, ByteView(subset->data(), subset->size()));
        return true;
    }

    // Gives the fonts of a new program a tag made from its bytes, in place of any tag they had.
    void renameSubset(const std::vector<std::shared_ptr<CosDictionary>>& cidFonts, ByteView program)
    {
        const Sha256::Digest digest = Sha256::of(program);
        std::string tag;
        for (std::size_t i = 0; i < kSubsetTagLength; ++i) {
            tag.push_back(static_cast<char>('A' + digest[i] % 26));
        }
        std::unordered_set<const CosObject*> tagged;
        for (const auto& font : cidFonts) {
            tagged.insert(font.get());
            tagName(*font, "BaseFont", tag);
            if (const auto descriptor = cosCast<CosDictionary>(cos_.resolve(font->get("FontDescriptor")))) {
                tagName(*descriptor, "FontName", tag);
            }
        }
        for (const auto& dictionary : dictionaries_.items()) {
            const auto array = cosCast<CosArray>(cos_.resolve(dictionary->get("DescendantFonts")));
            if (!array) {
                continue;
            }
            for (const auto& item : *array) {
                if (tagged.contains(cos_.resolve(item).get())) {
                    tagName(*dictionary, "BaseFont", tag);
                    break;
                }
            }
        }
    }

    void tagName(CosDictionary& dictionary, const char* key, const std::string& tag)
    {
        const auto value = cosCast<CosName>(cos_.resolve(dictionary.get(key)));
        if (!value) {
            return;
        }
        std::string_view rest = value->value();
        if (hasSubsetPrefix(rest)) {
            rest.remove_prefix(kSubsetTagLength + 1);
        }
        dictionary.set(key, std::make_shared<CosName>(tag + "+" + std::string(rest)));
    }

    [[nodiscard]] static bool hasSubsetPrefix(std::string_view name)
    {
        if (name.size() <= kSubsetTagLength || name[kSubsetTagLength] != '+') {
            return false;
        }
        for (std::size_t i = 0; i < kSubsetTagLength; ++i) {
            if (name[i] < 'A' || name[i] > 'Z') {
                return false;
            }
        }
        return true;
    }

    PdfDocument& document_;
    CosDocument& cos_;
    std::vector<bool> codeSeen_ = std::vector<bool>(0x10000, false);
    std::vector<std::int64_t> usedCodes_;
    std::vector<FontProgramUsers> programUsers_;
    std::unordered_map<const CosStream*, std::size_t> programIndex_;
    std::unordered_map<const CosStream*, std::vector<FontStreamHolder>> streamHolders_;
    IdentityList<CosStream> formFieldPrograms_;
    IdentityList<CosStream> arrayStreams_;
    IdentityList<CosDictionary> dictionaries_;
    IdentityList<CosStream> streams_;
    IdentityList<CosStream> contentStreams_;
    IdentityList<CosDictionary> pageDictionaries_;
};

} // namespace

PdfFontOptimizationStats subsetPdfFonts(PdfDocument& document)
{
    FontScan scan(document);
    try {
        scan.collect();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
    return { scan.subsetPrograms() };
}

} // namespace pdf
