/*
 * Merges PDFs by appending the pages of the further inputs to the first one and carrying over what
 * hangs on the catalog instead of a page: form fields, named destinations, optional-content
 * groups, output intents and the outline. PdfMerger opens the inputs and drives one PdfEditor; the
 * editor's merge steps read the source through a PageImporter, which makes the copies. Entries of
 * the destination are kept as they are, and source names that clash with them get a numeric
 * suffix. Each step that replaces a catalog entry marks the catalog as changed.
 */
#include "pdf_document/pdf_merger.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "page_importer.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/content_stream_serializer.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_destination.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {

namespace {

// Resource category -> source name -> the name it has in the merged form's /DR.
using ResourceRenames = std::map<std::string, std::map<std::string, std::string>>;

// The first of base, base_2, base_3, … not yet used; it is used from then on.
std::string uniqueImportName(const std::string& base, std::set<std::string>& used)
{
    // Suffixed names that are taken are skipped as well: with F1 and F1_2 in use, another F1
    // becomes F1_3.
    std::string name = base;
    for (std::int64_t counter = 2; used.contains(name); ++counter) {
        name = base + "_" + std::to_string(counter);
    }
    used.insert(name);
    return name;
}

// The entries of a dictionary when the value resolves to one.
std::shared_ptr<CosDictionary> entriesCopyOf(CosDocument& cos, const CosObjectPtr& value)
{
    // The copy is shallow: its entries are shared, but setting a key on it leaves the original
    // dictionary untouched. The result is never null; a value that is not a dictionary gives an
    // empty one.
    auto copy = std::make_shared<CosDictionary>();
    if (const auto dictionary = cosCast<CosDictionary>(cos.resolve(value))) {
        for (const auto& [key, entry] : *dictionary) {
            copy->set(key, entry);
        }
    }
    return copy;
}

std::shared_ptr<CosArray> resolvedArray(CosDocument& cos, const CosObjectPtr& value) { return cosCast<CosArray>(cos.resolve(value)); }

// The default appearance with renamed resources, written again in the serializer's form.
std::shared_ptr<CosString> remapDefaultAppearance(const CosString& appearance, const ResourceRenames& renames)
{
    // The operators that take a resource name, with the category in which that name is looked up.
    static const std::unordered_map<std::string, std::string> categoryOf { { "Tf", "Font" }, { "gs", "ExtGState" },
        { "CS", "ColorSpace" }, { "cs", "ColorSpace" }, { "SCN", "Pattern" }, { "scn", "Pattern" } };
    std::vector<ContentOperation> operations = ContentStreamParser::parse(appearance.bytes());
    for (ContentOperation& operation : operations) {
        const auto category = categoryOf.find(operation.operatorName());
        if (category == categoryOf.end()) {
            continue;
        }
        const auto names = renames.find(category->second);
        if (names == renames.end()) {
            continue;
        }
        std::vector<CosObjectPtr> operands = operation.operands();
        bool renamed = false;
        // Only name operands with an entry in the table change. Numbers stay, and so does a name
        // like DeviceRGB unless the source's /DR defines it.
        for (CosObjectPtr& operand : operands) {
            if (const auto* name = operand->as<CosName>()) {
                if (const auto to = names->second.find(name->value()); to != names->second.end()) {
                    operand = std::make_shared<CosName>(to->second);
                    renamed = true;
                }
            }
        }
        // If Helv was imported as Helv_2, "/Helv 12 Tf" becomes "/Helv_2 12 Tf".
        if (renamed) {
            operation = ContentOperation(operation.operatorName(), std::move(operands));
        }
    }
    return std::make_shared<CosString>(ContentStreamSerializer::serialize(operations), false);
}

// The optional-content groups of one document in the order first registered, each with the
// entry and state registered last.
struct OptionalContentGroups {
    struct Group {
        CosObjectPtr entry;
        bool on;
    };
    // Groups are identified by the address of their resolved dictionary, so two references to one
    // group count once. The pointers own nothing and hold only while the document keeps these
    // objects loaded. The vector is there because the hash table has no order of its own.
    std::vector<const CosDictionary*> order;
    std::unordered_map<const CosDictionary*, Group> table;

    void registerGroup(CosDocument& cos, const CosObjectPtr& entry, bool on)
    {
        const auto group = cosCast<CosDictionary>(cos.resolve(entry));
        if (!group) {
            return;
        }
        if (!table.contains(group.get())) {
            order.push_back(group.get());
        }
        table.insert_or_assign(group.get(), Group { entry, on });
    }
};

// The merged lists of the optional-content properties.
struct OptionalContentLists {
    // Each gathered group goes into `groups` and into exactly one of `on` and `off`;
    // mergeOptionalContent relies on that when it sets the base state.
    std::shared_ptr<CosArray> groups = std::make_shared<CosArray>();
    std::shared_ptr<CosArray> on = std::make_shared<CosArray>();
    std::shared_ptr<CosArray> off = std::make_shared<CosArray>();
    std::shared_ptr<CosArray> usage = std::make_shared<CosArray>();

    // Adds one document's groups (each keeping the visibility it had there) and usage applications.
    void gather(CosDocument& cos, const CosDictionary& properties, const std::function<CosObjectPtr(const CosObjectPtr&)>& map)
    {
        const auto defaults = cosCast<CosDictionary>(cos.resolve(properties.get("D")));
        const auto setting = [&](const char* key) { return defaults ? resolvedArray(cos, defaults->get(key)) : nullptr; };
        const auto* baseState = defaults ? cos.resolve(defaults->get("BaseState"))->as<CosName>() : nullptr;
        // A missing base state counts as on, as does any name other than OFF.
        const bool baseOn = baseState == nullptr || baseState->value() != "OFF";
        OptionalContentGroups table;
        // The order decides, since a later registration replaces the earlier state: /OCGs gives
        // each group the base state, then /ON and finally /OFF override it. A group in both lists
        // ends up off. Groups that only /ON or /OFF names are picked up too.
        for (const auto& [list, state] : { std::pair { resolvedArray(cos, properties.get("OCGs")), baseOn },
                 std::pair { setting("ON"), true }, std::pair { setting("OFF"), false } }) {
            if (list) {
                for (const CosObjectPtr& entry : *list) {
                    table.registerGroup(cos, entry, state);
                }
            }
        }
        std::vector<CosObjectPtr> mappedGroups;
        for (const CosDictionary* group : table.order) {
            const auto& registered = table.table.at(group);
            // Mapped once and remembered, as usage applications without members of their own refer
            // to the same copies further down.
            CosObjectPtr mapped = map(registered.entry);
            mappedGroups.push_back(mapped);
            groups->add(mapped);
            (registered.on ? on : off)->add(mapped);
        }
        const auto applications = setting("AS");
        if (!applications) {
            return;
        }
        for (const CosObjectPtr& entry : *applications) {
            const auto application = cosCast<CosDictionary>(cos.resolve(entry));
            if (!application) {
                continue;
            }
            auto merged = std::make_shared<CosDictionary>();
            // /OCGs is left out here because its members are mapped one by one below.
            for (const auto& [key, value] : *application) {
                if (key != "OCGs") {
                    merged->set(key, map(value));
                }
            }
            auto members = std::make_shared<CosArray>();
            // A missing or empty member list is filled with all groups of this document, so that
            // the application names its groups explicitly and stays apart from those of the other
            // document.
            if (const auto own = resolvedArray(cos, application->get("OCGs")); own && !own->empty()) {
                for (const CosObjectPtr& member : *own) {
                    members->add(map(member));
                }
            } else {
                for (const CosObjectPtr& mapped : mappedGroups) {
                    members->add(mapped);
                }
            }
            merged->set("OCGs", members);
            usage->add(merged);
        }
    }
};

} // namespace

Bytes PdfMerger::merge(const std::vector<Bytes>& pdfs)
{
    // The views point into `pdfs`, which outlives the call, so the inputs are not copied here.
    std::vector<CosBytes> views;
    views.reserve(pdfs.size());
    for (const Bytes& pdf : pdfs) {
        views.emplace_back(nullptr, ByteView(pdf));
    }
    return merge(views);
}

namespace {

// Opens every input, appends the pages of the further ones to the first, and hands the editor to
// `finish`; a null editor when nothing was appended (the result is then the first input as it is).
template <class Finish> void appendAllTo(const std::vector<CosBytes>& pdfs, Finish&& finish)
{
    if (pdfs.empty()) {
        throw ArgumentError("pdfs", "provide at least one PDF");
    }
    // Every input is opened before the first append, so an exception from opening a later one
    // comes before any pages are appended.
    std::vector<std::shared_ptr<PdfDocument>> documents;
    documents.reserve(pdfs.size());
    for (const CosBytes& pdf : pdfs) {
        documents.push_back(PdfDocument::open(pdf));
    }
    // The first document is the destination and is modified in memory; the others serve only as
    // sources.
    PdfEditor editor(documents.front());
    for (std::size_t i = 1; i < documents.size(); ++i) {
        editor.appendPagesFrom(*documents[i]);
        // Its copies hold nothing of it but payload views of the input bytes: the objects it
        // loaded go now rather than at the end, which keeps the peak at one source's worth.
        documents[i].reset();
    }
    // The editor lives on this stack frame, so `finish` has to produce its output during the call
    // and must not keep the pointer.
    finish(editor.hasChanges() ? &editor : nullptr);
}

} // namespace

Bytes PdfMerger::merge(const std::vector<CosBytes>& pdfs)
{
    // Filled inside the callback because the editor is gone once appendAllTo returns.
    Bytes merged;
    appendAllTo(pdfs, [&](const PdfEditor* editor) { merged = editor != nullptr ? editor->save() : pdfs.front().toVector(); });
    return merged;
}

void PdfMerger::mergeTo(const std::vector<CosBytes>& pdfs, const CosByteSink& sink)
{
    // Here the editor writes straight to the sink, and no complete result is collected in this
    // function.
    appendAllTo(pdfs, [&](const PdfEditor* editor) {
        if (editor != nullptr) {
            editor->saveTo(sink);
        } else {
            sink(pdfs.front().view());
        }
    });
}

void PdfEditor::mergeImportedDocumentData(detail::PageImporter& importer, bool destinationHadNoPages)
{
    // These three steps leave early when the source has nothing for them, so the destination's own
    // entries then stay untouched.
    mergeFormFields(importer);
    mergeNamedDestinations(importer);
    mergeOptionalContent(importer);
    const auto sourceCatalog = importer.source().catalog();
    const auto catalog = document_->catalog();
    // Output intents apply to a whole document. They are taken over only when there were no pages
    // before, as they would otherwise replace what holds for the existing pages.
    if (destinationHadNoPages && sourceCatalog->containsKey("OutputIntents")) {
        catalog->set("OutputIntents", importer.copyValue(sourceCatalog->get("OutputIntents")));
        updater_.markChanged(catalog);
    }
    const auto sourceOutline = cosCast<CosDictionary>(importer.source().cos().resolve(sourceCatalog->get("Outlines")));
    // A source outline without items adds nothing, and no empty root is created for it.
    if (sourceOutline && sourceOutline->containsKey("First")) {
        const CosReference root = ensureOutlineRoot();
        std::unordered_set<const CosDictionary*> visited;
        // The deeper levels come back already linked. The top level does not, because its items
        // must first be chained behind the existing ones.
        const auto imported = importOutlineChildren(importer, *sourceOutline, visited);
        auto children = outlineChildren(std::make_shared<CosReference>(root));
        children.insert(children.end(), imported.begin(), imported.end());
        // Linking has to precede the recount, which finds the items by following /First and /Next.
        relinkOutlineChildren(root, children);
        recountOutline(root);
    }
}

void PdfEditor::mergeFormFields(detail::PageImporter& importer)
{
    // Without imported fields the destination's form stays as it is, even if the source has a
    // form.
    if (importer.rootFields().empty()) {
        return;
    }
    CosDocument& cos = document_->cos();
    CosDocument& sourceCos = importer.source().cos();
    const auto catalog = document_->catalog();
    const auto sourceForm = cosCast<CosDictionary>(sourceCos.resolve(importer.source().catalog()->get("AcroForm")));
    const auto form = cosCast<CosDictionary>(cos.resolve(catalog->get("AcroForm")));
    // Starting from the destination's entries keeps the form keys that are not handled below; such
    // keys of the source are not taken over. The copy replaces the old form only at the end.
    const auto merged = entriesCopyOf(cos, form);
    if (sourceForm) {
        // A true value in the source turns the flag on for the merged form; a false or missing one
        // never turns it off.
        if (const auto* needs = sourceCos.resolve(sourceForm->get("NeedAppearances"))->as<CosBoolean>(); needs && needs->value()) {
            merged->set("NeedAppearances", CosBoolean::of(true));
        }
    }
    auto fields = std::make_shared<CosArray>();
    // Only the names of root fields need to be distinct: the full name of a field below begins
    // with its root's name, so distinct roots keep the full names apart.
    std::set<std::string> rootNames;
    if (const auto present = resolvedArray(cos, merged->get("Fields"))) {
        for (const CosObjectPtr& entry : *present) {
            fields->add(entry);
            if (const auto field = cosCast<CosDictionary>(cos.resolve(entry))) {
                if (const auto* name = cos.resolve(field->get("T"))->as<CosString>()) {
                    rootNames.insert(name->text());
                }
            }
        }
    }

    ResourceRenames renames;
    if (sourceForm) {
        const auto resources = entriesCopyOf(cos, form ? form->get("DR") : nullptr);
        if (const auto sourceResources = cosCast<CosDictionary>(sourceCos.resolve(sourceForm->get("DR")))) {
            for (const auto& [category, value] : *sourceResources) {
                const auto sourceCategory = cosCast<CosDictionary>(sourceCos.resolve(value));
                // Entries that are not dictionaries, such as a /ProcSet array, are skipped, as
                // they hold no named resources.
                if (!sourceCategory) {
                    continue;
                }
                const auto mergedCategory = entriesCopyOf(cos, resources->get(category));
                std::set<std::string> used;
                for (const auto& entry : *mergedCategory) {
                    used.insert(entry.key);
                }
                // Every source resource is copied, even if the destination has an equal one. When
                // both have a font Helv, the source's is stored as Helv_2 and
                // renames["Font"]["Helv"] is "Helv_2", which the default appearances need below.
                auto& categoryRenames = renames[category];
                for (const auto& [name, resource] : *sourceCategory) {
                    const std::string to = uniqueImportName(name, used);
                    mergedCategory->set(to, importer.copyValue(resource));
                    categoryRenames[name] = to;
                }
                resources->set(category, mergedCategory);
            }
        }
        if (!resources->empty()) {
            merged->set("DR", resources);
        }
    }

    for (const auto& root : importer.rootFields()) {
        // A root that is an indirect object is passed on as its reference, a direct one as the
        // dictionary itself. The form of the copy decides below whether it still has to be added
        // as an object.
        const auto loadedAs = sourceCos.referenceTo(*root);
        const CosObjectPtr copy = importer.copyValue(loadedAs ? std::make_shared<CosReference>(*loadedAs) : CosObjectPtr(root));
        // The entries are edited on the copied dictionary, not on `copy`, which may be just a
        // reference to it.
        const auto target = importer.copyOf(*root);
        if (!target) {
            continue;
        }
        const auto* title = sourceCos.resolve(root->get("T"))->as<CosString>();
        // If both documents have a root "name", the imported one becomes "name_2" and its child
        // "name.first" is then called "name_2.first". Roots without a name become "Imported",
        // "Imported_2" and so on.
        target->set("T", CosString::fromText(uniqueImportName(title != nullptr ? title->text() : "Imported", rootNames)));
        // The copy is listed in /Fields as a root, and a root must not point to a parent.
        target->remove("Parent");
        if (sourceForm) {
            // The source's form-wide defaults move into the root: the destination's may differ.
            for (const char* key : { "DA", "Q" }) {
                // A root's own entry wins. Fields below without one inherit the value set here.
                if (!target->containsKey(key) && sourceForm->containsKey(key)) {
                    target->set(key, importer.copyValue(sourceForm->get(key)));
                }
            }
        }
        // /Fields holds references, so a copy that is a direct dictionary is added as an object
        // first.
        fields->add(copy->is<CosReference>() ? copy : std::make_shared<CosReference>(addObject(target)));
    }

    // This has to follow the loop above: a /DA moved from the source form into a root also uses
    // the source's resource names and needs the same renaming.
    for (const CosDictionary* field : importer.includedFields()) {
        if (const auto target = importer.copyOf(*field)) {
            // Resolved in the destination, because the target is already a copy that belongs
            // there.
            if (const auto appearance = cosCast<CosString>(cos.resolve(target->get("DA")))) {
                target->set("DA", remapDefaultAppearance(*appearance, renames));
            }
        }
    }

    if (sourceForm) {
        if (const auto sourceOrder = resolvedArray(sourceCos, sourceForm->get("CO"))) {
            auto order = std::make_shared<CosArray>();
            if (const auto present = form ? resolvedArray(cos, form->get("CO")) : nullptr) {
                // Copies the items into a new array, so the destination's old /CO array is not
                // changed while entries are appended.
                order->items() = present->items();
            }
            for (const CosObjectPtr& entry : *sourceOrder) {
                const auto field = cosCast<CosDictionary>(sourceCos.resolve(entry));
                // Only fields that came along with the pages keep their place in the calculation
                // order; copying another entry would bring in a field that was not imported.
                if (field && importer.includedFields().contains(field.get())) {
                    order->add(importer.copyValue(entry));
                }
            }
            merged->set("CO", order);
        }
    }
    merged->set("Fields", fields);
    catalog->set("AcroForm", merged);
    updater_.markChanged(catalog);
}

void PdfEditor::mergeNamedDestinations(detail::PageImporter& importer)
{
    // Read again when the source's could not all be read: its failure is the merge's.
    std::optional<PdfNamedDestinations> read;
    const PdfNamedDestinations* imported = importer.source().namedDestinations();
    if (imported == nullptr) {
        // The optional keeps the list alive beyond this block, since `imported` only points to it.
        imported = &read.emplace(PdfNamedDestinations::of(importer.source()));
    }
    if (imported->entries().empty()) {
        return;
    }
    auto all = PdfNamedDestinations::of(*document_).entries();
    std::set<std::string> used;
    for (const auto& [name, value] : all) {
        used.insert(name);
    }
    for (const auto& [name, value] : imported->entries()) {
        const auto destination = cosCast<CosArray>(importer.copyDestination(value));
        // A destination whose first element, its page, is null after copying leads nowhere in the
        // merged file. It is dropped before it takes a name, so it causes no suffix for others.
        if (!destination || destination->empty() || destination->at(0)->is<CosNull>()) {
            continue;
        }
        // Existing names keep precedence: "intro" in both documents gives "intro" for the
        // destination's and "intro_2" for the source's.
        all.emplace_back(uniqueImportName(name, used), destination);
    }
    // Sorting uses the encoded bytes because readers search a name tree by its stored strings, and
    // text order can differ from the order of the encoded form.
    std::vector<std::pair<Bytes, CosObjectPtr>> sorted;
    sorted.reserve(all.size());
    for (auto& [name, value] : all) {
        sorted.emplace_back(encodePdfText(name), std::move(value));
    }
    // Byte by byte as unsigned values, a proper prefix first; the names are distinct.
    // (char comparison of string views is by unsigned char.)
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return stringView(a.first) < stringView(b.first); });
    // Keys and values alternate, so two destinations give four elements.
    auto flat = std::make_shared<CosArray>();
    flat->items().reserve(sorted.size() * 2);
    for (auto& [name, value] : sorted) {
        flat->add(std::make_shared<CosString>(std::move(name)));
        flat->add(std::move(value));
    }
    const auto catalog = document_->catalog();
    // The other name trees of the catalog, such as /EmbeddedFiles, stay in place; only /Dests is
    // replaced.
    const auto names = entriesCopyOf(document_->cos(), catalog->get("Names"));
    // The whole tree becomes a single root node with /Names, which needs neither /Kids nor
    // /Limits.
    auto tree = std::make_shared<CosDictionary>();
    tree->set("Names", flat);
    names->set("Dests", tree);
    catalog->set("Names", names);
    updater_.markChanged(catalog);
}

void PdfEditor::mergeOptionalContent(detail::PageImporter& importer)
{
    CosDocument& sourceCos = importer.source().cos();
    const auto sourceProperties = cosCast<CosDictionary>(sourceCos.resolve(importer.source().catalog()->get("OCProperties")));
    if (!sourceProperties) {
        return;
    }
    CosDocument& cos = document_->cos();
    const auto catalog = document_->catalog();
    const auto properties = cosCast<CosDictionary>(cos.resolve(catalog->get("OCProperties")));
    OptionalContentLists lists;
    if (properties) {
        // The destination's groups come first and are already in the right document, so their
        // mapping returns them unchanged.
        lists.gather(cos, *properties, [](const CosObjectPtr& value) { return value; });
    }
    lists.gather(sourceCos, *sourceProperties, [&importer](const CosObjectPtr& value) { return importer.copyValue(value); });

    const auto merged = entriesCopyOf(cos, properties);
    merged->set("OCGs", lists.groups);
    // Other keys of the default configuration, such as /Order, remain those of the destination;
    // the source's are not taken over.
    const auto defaults = entriesCopyOf(cos, properties ? properties->get("D") : nullptr);
    // The two documents may have different base states, and the merged file can hold only one.
    // Since /ON and /OFF together name every group, each keeps the visibility it had: a group that
    // was on only through its own document's base state is now listed in /ON.
    defaults->set("BaseState", std::make_shared<CosName>("OFF"));
    defaults->set("ON", lists.on);
    defaults->set("OFF", lists.off);
    if (!lists.usage->empty()) {
        defaults->set("AS", lists.usage);
    }
    merged->set("D", defaults);
    catalog->set("OCProperties", merged);
    updater_.markChanged(catalog);
}

// Copies the items below sourceParent depth first as new objects. Each deeper level is linked to
// its owner when it ends; the top level is returned unlinked. For A with child B, followed by C, B
// is linked under A and the result is A, C.
std::vector<CosReference> PdfEditor::importOutlineChildren(
    detail::PageImporter& importer, const CosDictionary& sourceParent, std::unordered_set<const CosDictionary*>& visited)
{
    CosDocument& sourceCos = importer.source().cos();
    // One sibling chain per level, on the heap: the next source item, the copies made, and the
    // copy whose children they are (none for the top level).
    struct Chain {
        CosObjectPtr next;
        std::vector<CosReference> made;
        std::optional<CosReference> owner;
    };
    std::vector<Chain> chains { { sourceParent.get("First"), {}, std::nullopt } };
    while (true) {
        Chain& top = chains.back();
        const auto item = cosCast<CosDictionary>(sourceCos.resolve(top.next));
        // The level ends at a missing link and also at an item seen before, so loops through /Next
        // or /First terminate and no item is copied twice.
        if (item && visited.insert(item.get()).second) {
            auto copy = std::make_shared<CosDictionary>();
            // The link keys and /Count are not copied: they describe the source's structure and
            // are set anew by relinkOutlineChildren and recountOutline.
            for (const char* key : { "Title", "C", "F", "A" }) {
                if (item->containsKey(key)) {
                    copy->set(key, importer.copyValue(item->get(key)));
                }
            }
            if (item->containsKey("Dest")) {
                copy->set("Dest", importer.copyDestination(item->get("Dest")));
            }
            const CosReference reference = addObject(copy);
            const auto* count = sourceCos.resolve(item->get("Count"))->as<CosInteger>();
            // The sign of /Count says whether an item is open, and the copy has no /Count yet. The
            // state is therefore kept for recountOutline: -3 records closed, while 3 or no count
            // records open.
            outlineOpenStates_[reference.objectNumber()] = count == nullptr || count->value() >= 0;
            top.made.push_back(reference);
            // Must be set before the push, which can move the vector's elements and leave `top`
            // dangling.
            top.next = item->get("Next");
            chains.push_back({ item->get("First"), {}, reference });
            continue;
        }
        // Moved out before the pop destroys the chain.
        Chain finished = std::move(top);
        chains.pop_back();
        if (!finished.owner) {
            return finished.made;
        }
        relinkOutlineChildren(*finished.owner, finished.made);
    }
}

} // namespace pdf
