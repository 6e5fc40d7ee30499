#pragma once

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {

// A page's content as the optimiser's passes read it: one stream, or the streams of an array each
// followed by a line feed (an operation may run on from one into the next). Unlike the lenient
// page reader, anything it cannot decode fails, since a pass that skipped content would think the
// resources it names unused.
inline Bytes strictPageContent(CosDocument& cos, const CosDictionary& page)
{
    const CosObjectPtr contents = cos.resolve(page.get("Contents"));
    if (contents->is<CosNull>()) {
        return {};
    }
    if (const auto stream = cosCast<CosStream>(contents)) {
        return cos.decodeStreamData(stream).toVector();
    }
    const auto* array = contents->as<CosArray>();
    if (array == nullptr) {
        throw CosParseException("Invalid page contents");
    }
    Bytes joined;
    for (const auto& item : *array) {
        const CosObjectPtr resolved = cos.resolve(item);
        if (resolved->is<CosNull>()) {
            continue;
        }
        const auto stream = cosCast<CosStream>(resolved);
        if (!stream) {
            throw CosParseException("Invalid page content stream");
        }
        const CosBytes decoded = cos.decodeStreamData(stream);
        joined.insert(joined.end(), decoded.begin(), decoded.end());
        joined.push_back('\n');
    }
    return joined;
}

} // namespace pdf::detail
