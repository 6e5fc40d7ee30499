#include "conversion/pdf_word_readability.h"

#include "conversion/office_paths.h"
#include "conversion/pdf_page_text_layer.h"
#include "conversion/valid_pdf.h"

#include <pdf_document/pdf_document.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace host {
namespace {

constexpr double smallTypeSize = 6.0;

// A page Word may lose: nothing but white space, or small type for at least a quarter of it.
bool pageMayLoseText(pdf::PdfDocument& document, std::int64_t index)
{
    const PdfPageTextLayer layer = PdfPageTextLayer::read(document, index);
    const StyledText& text = layer.text();
    if (text.string().trimmed().isEmpty()) {
        return true;
    }
    qsizetype small = 0;
    for (const StyledText::Run& run : text.runs()) {
        const auto& font = run.attributes.font;
        if (font && std::isfinite(font->size) && font->size > 0 && font->size < smallTypeSize) {
            small += run.length;
        }
    }
    return 4 * small >= text.length();
}

} // namespace

std::vector<std::int64_t> PdfWordReadability::samplePages(std::int64_t pageCount)
{
    std::vector<std::int64_t> pages;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(3, pageCount); ++i) {
        pages.push_back(i);
    }
    if (pageCount >= 5) {
        pages.push_back(pageCount / 2);
        pages.push_back(pageCount - 1);
    } else if (pageCount == 4) {
        pages.push_back(3);
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

bool PdfWordReadability::mayLoseText(const QString& sourcePath)
{
    const QString path = standardizedPath(sourcePath);
    if (QFileInfo(path).suffix().toLower() != QLatin1String("pdf")) {
        return true;
    }
    try {
        const auto document = openPdfFile(path);
        const std::int64_t pageCount = document->pageCount();
        if (pageCount < 1) {
            return true;
        }
        const auto samples = samplePages(pageCount);
        return std::any_of(samples.begin(), samples.end(), [&](std::int64_t index) { return pageMayLoseText(*document, index); });
    } catch (const std::exception&) {
        // Unreadable, not a PDF, locked by a password, or content the engine cannot read: the
        // caller cannot tell this from a finding, and should not need to.
        return true;
    }
}

} // namespace host
