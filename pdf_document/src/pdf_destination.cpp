/*
 * Turns a destination value, given directly or by name, into a page index, a fit type and its
 * numbers. Parsing resolves the value through names, strings and dictionaries down to an array and
 * reads that. Names go through the document's cached table of named destinations, or through a
 * direct search of the catalog when that table could not be built. Both routes look in the
 * catalog's /Dests before the name tree, so they agree on which entry wins.
 */
#include "pdf_document/pdf_destination.h"

#include <vector>

#include "name_tree.h"
#include "pdf_document/pdf_document.h"

namespace pdf {

PdfNamedDestinations PdfNamedDestinations::of(PdfDocument& document)
{
    CosDocument& cos = document.cos();
    PdfNamedDestinations found;
    const auto catalog = document.catalog();
    if (const auto dests = cosCast<CosDictionary>(cos.resolve(catalog->get("Dests")))) {
        for (const auto& [key, value] : *dests) {
            found.add(key, value);
        }
    }
    if (const auto names = cosCast<CosDictionary>(cos.resolve(catalog->get("Names")))) {
        detail::forEachNameTreeEntry(cos, names->get("Dests"), [&found](const std::string& name, const CosObjectPtr& value) { found.add(name, value); });
    }
    return found;
}

void PdfNamedDestinations::add(const std::string& name, const CosObjectPtr& value)
{
    // The first value added under a name stays, so an entry of /Dests hides one of the same name
    // in the tree. The stored index is taken before the entry is appended and so points at it.
    if (indexOf_.emplace(name, entries_.size()).second) {
        entries_.emplace_back(name, value);
    }
}

CosObjectPtr PdfNamedDestinations::find(const std::string& name) const
{
    const auto found = indexOf_.find(name);
    return found == indexOf_.end() ? nullptr : entries_[found->second].second;
}

std::optional<PdfDestination> PdfDestination::parse(PdfDocument& document, const CosObjectPtr& value)
{
    CosDocument& cos = document.cos();
    CosObjectPtr v = cos.resolve(value);
    if (const auto* name = v->as<CosName>()) {
        v = cos.resolve(lookupNamed(document, name->value()));
    }
    // A name that leads to a string is looked up once more, under the string's text.
    if (const auto* text = v->as<CosString>()) {
        v = cos.resolve(lookupNamed(document, text->text()));
    }
    if (const auto* dictionary = v->as<CosDictionary>()) {
        v = cos.resolve(dictionary->get("D"));
    }
    const auto* array = v->as<CosArray>();
    if (array == nullptr || array->empty()) {
        return std::nullopt;
    }
    PdfDestination destination;
    const CosObjectPtr page = cos.resolve(array->at(0));
    if (const auto* dictionary = page->as<CosDictionary>()) {
        // A dictionary that is not a page of the document gives -1, which the check below turns
        // into no destination.
        destination.pageIndex = document.pageIndexOf(*dictionary);
    } else if (const auto* number = page->as<CosInteger>()) {
        destination.pageIndex = number->value();
    } else {
        return std::nullopt;
    }
    if (destination.pageIndex < 0) {
        return std::nullopt;
    }
    if (array->size() >= 2) {
        const auto* fit = cos.resolve(array->at(1))->as<CosName>();
        destination.fitType = fit != nullptr ? fit->value() : "Fit";
    }
    for (std::size_t i = 2; i < array->size(); ++i) {
        const CosObjectPtr parameter = cos.resolve(array->at(i));
        if (const auto* integer = parameter->as<CosInteger>()) {
            destination.parameters.emplace_back(static_cast<double>(integer->value()));
        } else if (const auto* real = parameter->as<CosReal>()) {
            destination.parameters.emplace_back(real->value());
        } else {
            // A null or other non-number keeps its place as an empty slot, because parameters are
            // told apart by position: [page /XYZ null 700 null] gives empty, 700, empty.
            destination.parameters.emplace_back(std::nullopt);
        }
    }
    return destination;
}

CosObjectPtr PdfDestination::lookupNamed(PdfDocument& document, const std::string& name)
{
    // When the table exists its answer is final, even if null; the search below serves only a
    // document whose table failed to read.
    if (const PdfNamedDestinations* named = document.namedDestinations()) {
        return named->find(name);
    }
    CosDocument& cos = document.cos();
    const auto catalog = document.catalog();
    if (const auto dests = cosCast<CosDictionary>(cos.resolve(catalog->get("Dests"))); dests && dests->containsKey(name)) {
        return dests->get(name);
    }
    if (const auto names = cosCast<CosDictionary>(cos.resolve(catalog->get("Names")))) {
        if (const auto tree = cosCast<CosDictionary>(cos.resolve(names->get("Dests")))) {
            return searchNameTree(cos, tree, name);
        }
    }
    return nullptr;
}

CosObjectPtr PdfDestination::searchNameTree(CosDocument& cos, const std::shared_ptr<CosDictionary>& root, const std::string& name)
{
    CosObjectPtr found;
    detail::forEachNameTreeEntry(cos, root, [&](const std::string& key, const CosObjectPtr& value) {
        if (key == name) {
            found = value;
        }
        // Turns false at the first non-null match, so that a later duplicate does not replace it.
        return !found;
    });
    return found;
}

} // namespace pdf
