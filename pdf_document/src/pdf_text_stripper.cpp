/*
 * Cuts the text-showing operators out of a PDF's page contents and out of the form XObjects
 * reached through the pages' resources, then saves the result through an incremental updater along
 * with two counts. Control goes from a page to its resources, to the forms listed there, and from
 * each form to its own or inherited resources, so two methods recurse into each other. Existing
 * streams and resource dictionaries are not edited: changed ones become new objects, and the page
 * dictionary is then pointed at them. Two maps keyed by address remember finished work, and saving
 * has to come after the last page.
 */
#include "pdf_document/pdf_text_stripper.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_document/pdf_document.h"

namespace pdf {
namespace {

bool isShowOperator(std::string_view name) { return name == "Tj" || name == "TJ" || name == "'" || name == "\""; }

// Content without its show operations, cut out of the original bytes: none when nothing changes.
std::optional<Bytes> withoutShows(ByteView content, std::size_t& removed)
{
    // `copied` marks how far the input has been dealt with, and `operationStart` is where the
    // current operation's operands begin, which is the end of the operation before it. For `BT
    // (Hi) Tj ET` the cut runs from just after `BT` to just after `Tj`, leaving `BT`, one added
    // space and ` ET`.
    Bytes out;
    std::size_t copied = 0;
    std::size_t operationStart = 0;
    bool changed = false;
    ContentOperationCursor cursor = ContentStreamParser::cursor(content);
    const auto copyUpTo = [&](std::size_t end) { out.insert(out.end(), content.begin() + copied, content.begin() + end); };
    for (;;) {
        std::optional<std::string_view> name;
        try {
            name = cursor.nextOperator();
        } catch (const CosParseException&) {
            // What follows the last complete operation is not read as text, so it is not drawn.
            copyUpTo(operationStart);
            // This result holds a value even if no show was found, so the caller replaces the
            // stream and the unreadable tail goes with the old one.
            return out;
        }
        if (!name) {
            break;
        }
        const std::size_t end = cursor.position();
        if (isShowOperator(*name)) {
            copyUpTo(operationStart);
            // The space keeps the tokens on either side of the cut from running together.
            out.push_back(' ');
            copied = end;
            changed = true;
            ++removed;
        }
        operationStart = end;
    }
    if (!changed) {
        return std::nullopt;
    }
    copyUpTo(content.size());
    return out;
}

class Stripper {
public:
    // `cos_` and `updater_` are initialised from `document_`, so `document_` has to stay declared
    // before them.
    explicit Stripper(std::shared_ptr<PdfDocument> document)
        : document_(std::move(document)), cos_(document_->cos()), updater_(document_->sharedCos())
    {
        updater_.setPreserveRealPrecision(true);
    }

    PdfTextStripResult run()
    {
        const std::int64_t pages = document_->pageCount();
        for (std::int64_t index = 0; index < pages; ++index) {
            stripPage(*document_->page(index));
        }
        // The braces evaluate from left to right, and the updater must already know about the
        // changed pages, so this line belongs after the loop.
        return { updater_.save(), removed_, cloned_ };
    }

private:
    void stripPage(PdfPage& page)
    {
        CosDictionary& dictionary = *page.dictionary();
        bool changed = false;
        const Bytes content = page.contentBytes();
        if (auto stripped = withoutShows(content, removed_)) {
            // The page gets one new stream for its whole content. The old one is left alone, since
            // another page may use it too.
            dictionary.set("Contents", std::make_shared<CosReference>(addStream(std::make_shared<CosDictionary>(), std::move(*stripped))));
            changed = true;
        }
        const std::shared_ptr<CosDictionary> resources = page.resources();
        const std::shared_ptr<CosDictionary> replaced = strippedResources(resources, 0);
        // Comparing pointers is enough, because strippedResources returns the very dictionary it
        // was given when nothing under it changed. A null dictionary also comes back as null and
        // counts as unchanged.
        if (replaced != resources) {
            dictionary.set("Resources", replaced);
            changed = true;
        }
        if (changed) {
            updater_.markChanged(page.dictionary());
        }
    }

    // The resources with every form that shows text replaced; the same dictionary when none does.
    std::shared_ptr<CosDictionary> strippedResources(const std::shared_ptr<CosDictionary>& resources, int depth)
    {
        if (!resources) {
            return resources;
        }
        // An entry is stored after the forms below it are finished, so a dictionary that leads
        // back to itself is not stopped here but by the `stack_` check in strippedForm.
        if (const auto known = resourcesDone_.find(resources.get()); known != resourcesDone_.end()) {
            return known->second;
        }
        std::shared_ptr<CosDictionary> result = resources;
        const auto xobjects = cosCast<CosDictionary>(cos_.resolve(resources->get("XObject")));
        if (xobjects) {
            std::vector<CosDictionaryEntry> entries = xobjects->entries();
            bool changed = false;
            for (CosDictionaryEntry& entry : entries) {
                const auto stream = cosCast<CosStream>(cos_.resolve(entry.value));
                const auto subtype = stream ? cosCast<CosName>(cos_.resolve(stream->dictionary()->get("Subtype"))) : nullptr;
                if (subtype && subtype->value() == "Form") {
                    if (auto replacement = strippedForm(stream, resources, depth + 1)) {
                        entry.value = std::move(replacement);
                        changed = true;
                    }
                }
            }
            if (changed) {
                // Both dictionaries are rebuilt from copied entries, so other holders of the
                // originals see no change.
                result = std::make_shared<CosDictionary>(resources->entries());
                result->set("XObject", std::make_shared<CosDictionary>(std::move(entries)));
            }
        }
        resourcesDone_[resources.get()] = result;
        keepAlive_.push_back(resources);
        return result;
    }

    // A reference to the form's text-free copy; none when the form shows no text.
    CosObjectPtr strippedForm(const std::shared_ptr<CosStream>& form, const std::shared_ptr<CosDictionary>& inherited, int depth)
    {
        // A form that is already being processed further up, or is nested too deeply, becomes an
        // empty copy, which ends the recursion. This result is not stored in `formsDone_`, because
        // it depends on where the form was met.
        if (depth > PdfTextStripper::kMaxFormDepth || std::find(stack_.begin(), stack_.end(), form.get()) != stack_.end()) {
            return clone(*form, Bytes {}, nullptr);
        }
        const auto own = cosCast<CosDictionary>(cos_.resolve(form->dictionary()->get("Resources")));
        // A form with its own resources gives the same result wherever it is used, so the second
        // half of the key is null. Without them, its names are looked up in the caller's resources
        // and the result belongs to that pair.
        const std::pair<const CosStream*, const CosDictionary*> key { form.get(), own ? nullptr : inherited.get() };
        if (const auto known = formsDone_.find(key); known != formsDone_.end()) {
            return known->second;
        }
        std::optional<Bytes> content;
        try {
            const CosBytes decoded = cos_.decodeStreamData(form);
            content = withoutShows(decoded.view(), removed_);
        } catch (const CosException&) {
            // Nothing of a form that cannot be decoded is read as text, so none of it is drawn.
            content = Bytes {};
        }
        const std::shared_ptr<CosDictionary> resources = own ? own : inherited;
        stack_.push_back(form.get());
        const std::shared_ptr<CosDictionary> replaced = strippedResources(resources, depth);
        stack_.pop_back();
        CosObjectPtr result;
        if (content || replaced != resources) {
            // The form's own text is unchanged but a nested form was replaced. The copy carries no
            // filters, so it needs the decoded bytes.
            if (!content) {
                content = cos_.decodeStreamData(form).toVector();
            }
            // With null here the copy keeps whatever Resources entry the form had, or still has
            // none and goes on inheriting. Changed inherited resources become the copy's own.
            result = clone(*form, std::move(*content), replaced != resources ? replaced : nullptr);
        }
        formsDone_[key] = result;
        // If an inherited dictionary were freed, a new one could get the same address and match a
        // stale key.
        keepAlive_.push_back(inherited);
        return result;
    }

    // A new stream with the form's dictionary (filters dropped) over `content`, and `resources`
    // when given.
    CosObjectPtr clone(const CosStream& form, Bytes content, const std::shared_ptr<CosDictionary>& resources)
    {
        auto dictionary = std::make_shared<CosDictionary>(form.dictionary()->entries());
        // The new bytes are stored unencoded inside the file, so entries describing an encoding or
        // an external file would make a reader decode them wrongly. Others, such as BBox and
        // Matrix, are kept.
        for (const char* key : { "Filter", "DecodeParms", "DL", "F", "FFilter", "FDecodeParms" }) {
            dictionary->remove(key);
        }
        if (resources) {
            dictionary->set("Resources", resources);
        }
        ++cloned_;
        return std::make_shared<CosReference>(addStream(std::move(dictionary), std::move(content)));
    }

    CosReference addStream(std::shared_ptr<CosDictionary> dictionary, Bytes content)
    {
        // Overwrites a Length copied from the old form, and must run before `content` is moved
        // away.
        dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(content.size())));
        return updater_.addObject(std::make_shared<CosStream>(std::move(dictionary), std::move(content)));
    }

    std::shared_ptr<PdfDocument> document_;
    CosDocument& cos_;
    CosIncrementalUpdater updater_;
    std::unordered_map<const CosDictionary*, std::shared_ptr<CosDictionary>> resourcesDone_;
    std::map<std::pair<const CosStream*, const CosDictionary*>, CosObjectPtr> formsDone_;
    // Keys are addresses: their objects must outlive the maps.
    std::vector<std::shared_ptr<CosDictionary>> keepAlive_;
    std::vector<const CosStream*> stack_;
    std::size_t removed_ = 0;
    std::size_t cloned_ = 0;
};

} // namespace

PdfTextStripResult PdfTextStripper::strip(CosBytes source)
{
    return Stripper(PdfDocument::open(std::move(source))).run();
}

} // namespace pdf
