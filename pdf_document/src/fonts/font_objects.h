#pragma once

// Small builders of the objects that composite font resources are made of, shared by the fonts
// that write themselves as Type0 fonts.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "pdf_cos/cos_object.h"

namespace pdf::detail {

inline std::shared_ptr<CosName> fontName(std::string value) { return std::make_shared<CosName>(std::move(value)); }
inline std::shared_ptr<CosInteger> fontInteger(std::int64_t value) { return std::make_shared<CosInteger>(value); }
inline std::shared_ptr<CosReference> fontReference(const CosReference& value) { return std::make_shared<CosReference>(value); }

inline std::shared_ptr<CosArray> fontIntegers(std::initializer_list<std::int64_t> values)
{
    auto array = std::make_shared<CosArray>();
    for (const std::int64_t value : values) {
        array->add(fontInteger(value));
    }
    return array;
}

// CIDSystemInfo of fonts whose codes are glyph ids or code points: Adobe, Identity, 0.
inline std::shared_ptr<CosDictionary> identitySystemInfo()
{
    auto systemInfo = std::make_shared<CosDictionary>();
    systemInfo->set("Registry", std::make_shared<CosString>(Bytes { 'A', 'd', 'o', 'b', 'e' }));
    systemInfo->set("Ordering", std::make_shared<CosString>(Bytes { 'I', 'd', 'e', 'n', 't', 'i', 't', 'y' }));
    systemInfo->set("Supplement", fontInteger(0));
    return systemInfo;
}

// The Type0 font over one descendant, with Identity-H codes and the ToUnicode stream.
inline std::shared_ptr<CosDictionary> identityType0Font(const std::string& baseFont, const CosReference& descendant, const CosReference& toUnicode)
{
    auto type0 = std::make_shared<CosDictionary>();
    type0->set("Type", fontName("Font"));
    type0->set("Subtype", fontName("Type0"));
    type0->set("BaseFont", fontName(baseFont));
    type0->set("Encoding", fontName("Identity-H"));
    auto descendants = std::make_shared<CosArray>();
    descendants->add(fontReference(descendant));
    type0->set("DescendantFonts", descendants);
    type0->set("ToUnicode", fontReference(toUnicode));
    return type0;
}

} // namespace pdf::detail
