#include "pdf_document/pdf_destination.h"

#include <vector>

#include "pdf_document/pdf_document.h"

namespace pdf {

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
            destination.parameters.emplace_back(std::nullopt);
        }
    }
    return destination;
}

CosObjectPtr PdfDestination::lookupNamed(PdfDocument& document, const std::string& name)
{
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
    // The path is kept in a vector, not on the call stack: a tree nested as deep as the file allows
    // costs heap.
    struct Frame {
        std::shared_ptr<CosArray> kids;
        std::size_t next = 0;
    };
    std::unordered_set<const CosDictionary*> visited;
    std::vector<Frame> path;
    std::shared_ptr<CosDictionary> node = root;
    while (true) {
        if (node && visited.insert(node.get()).second) {
            if (const auto names = cosCast<CosArray>(cos.resolve(node->get("Names")))) {
                for (std::size_t i = 0; i + 1 < names->size(); i += 2) {
                    const auto* key = cos.resolve(names->at(i))->as<CosString>();
                    if (key != nullptr && key->text() == name) {
                        return names->at(i + 1);
                    }
                }
            }
            if (auto kids = cosCast<CosArray>(cos.resolve(node->get("Kids")))) {
                path.push_back({ std::move(kids), 0 });
            }
        }
        node = nullptr;
        while (!path.empty() && path.back().next >= path.back().kids->size()) {
            path.pop_back();
        }
        if (path.empty()) {
            return nullptr;
        }
        Frame& top = path.back();
        node = cosCast<CosDictionary>(cos.resolve(top.kids->at(top.next++)));
    }
}

} // namespace pdf
