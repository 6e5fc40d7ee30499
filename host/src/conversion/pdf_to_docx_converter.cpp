#include "conversion/pdf_to_docx_converter.h"

#include "conversion/flowing_docx_package.h"
#include "conversion/font_placement.h"
#include "conversion/installed_fonts.h"
#include "conversion/office_paths.h"
#include "conversion/page_rendering.h"
#include "conversion/pdf_page_text_layer.h"
#include "conversion/pdf_to_docx_absolute_layout.h"
#include "conversion/positioned_text.h"
#include "conversion/standalone_images.h"
#include "conversion/text_recognition.h"
#include "conversion/valid_pdf.h"
#include "conversion/vector_overlay.h"

#include <palvex_pdf/core/durable_file.h>
#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/memory_pdf_document.h>
#include <palvex_pdf/core/posix_file.h>
#include <palvex_pdf/core/private_temp.h>

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <set>

namespace host {

namespace {

using ConversionError = PdfToDocxConverter::ConversionError;
using Case = ConversionError::Case;

constexpr double maxFixedPageSide = PdfToDocxAbsoluteLayout::maxPageSide;
constexpr double sameSizeTolerance = 0.5;

// The source as both engines read it: ours for geometry, text and content, QtPdf for renderings.
// QtPdf reads the bytes for as long as it is open, so it is declared last and goes first.
struct OpenedSource {
    std::shared_ptr<const app::SecureBytes> bytes;
    std::shared_ptr<pdf::PdfDocument> document;
    std::unique_ptr<app::MemoryPdfDocument> rendering;
};

struct Endpoints {
    QString source;
    QString output;
};

// Relative paths are taken from the working folder, then "." and ".." segments are resolved.
QString standardized(const QString& path) { return standardizedPath(QFileInfo(path).absoluteFilePath()); }

Endpoints checkedPaths(const QString& sourcePath, const QString& outputPath)
{
    Endpoints endpoints{standardized(sourcePath), standardized(outputPath)};
    if (endpoints.source == endpoints.output || QFileInfo(endpoints.source).suffix().toLower() != QLatin1String("pdf") ||
        QFileInfo(endpoints.output).suffix().toLower() != QLatin1String("docx")) {
        throw ConversionError(Case::invalidPaths);
    }
    return endpoints;
}

OpenedSource openSource(const QString& path)
{
    OpenedSource source;
    try {
        source.bytes = std::make_shared<const app::SecureBytes>(app::posix::readWholeSecure(path));
        source.document = openPdfBytes(source.bytes);
        if (source.document->pageCount() <= 0) {
            throw ConversionError(Case::unreadablePdf);
        }
    } catch (const pdf::CosPasswordException&) {
        throw ConversionError(Case::lockedPdf);
    } catch (const ConversionError&) {
        throw;
    } catch (const std::exception&) {
        throw ConversionError(Case::unreadablePdf);
    }
    source.rendering = std::make_unique<app::MemoryPdfDocument>(source.bytes->view());
    if (!source.rendering->ready()) {
        throw ConversionError(Case::unreadablePdf);
    }
    return source;
}

// The page at the index, or none when the engine cannot give it.
std::shared_ptr<pdf::PdfPage> pageAt(pdf::PdfDocument& document, std::int64_t index)
{
    try {
        return document.page(index);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Fixed positions when every page has page 0's size within half a point and it is at most
// 1584 points each way; a size that is no number fails every comparison, so it flows.
bool fixedLayout(pdf::PdfDocument& document, const PageSpace& first)
{
    const double width = first.width();
    const double height = first.height();
    if (!(width <= maxFixedPageSide && height <= maxFixedPageSide)) {
        return false;
    }
    const std::int64_t count = document.pageCount();
    for (std::int64_t i = 0; i < count; ++i) {
        const auto page = pageAt(document, i);
        if (!page) {
            return false;
        }
        const PageSpace space = PageSpace::of(*page);
        if (!(std::abs(space.width() - width) < sameSizeTolerance && std::abs(space.height() - height) < sameSizeTolerance)) {
            return false;
        }
    }
    return true;
}

// The page's text layer; none when the engine cannot read the page's text.
std::optional<PdfPageTextLayer> textLayer(pdf::PdfDocument& document, std::int64_t index)
{
    try {
        return PdfPageTextLayer::read(document, index);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One page's text: the usable text layer, or recognition with the layer's own lines to fall back
// on. `overlayPage` tells whether the text came from a usable layer.
struct PageText {
    std::vector<TextLine> lines;
    bool overlayPage = false;
    bool recognized = false;
};

PageText pageText(const std::optional<PdfPageTextLayer>& layer, const std::vector<FontPlacement>& placements,
                  const PageRendering& rendering, const PdfToDocxConverter::Options& options)
{
    std::vector<TextLine> positioned;
    bool unusable = true;
    if (layer && !layer->text().string().trimmed().isEmpty()) {
        positioned = positionedText(*layer, placements);
        unusable = hasUnusableTextLayer(layer->text());
    }
    if (!unusable && !positioned.empty()) {
        return {std::move(positioned), true, false};
    }
    std::vector<TextLine> recognized;
    try {
        recognized = options.recognize ? options.recognize(rendering) : recognizeText(rendering);
    } catch (const std::exception&) {
        if (positioned.empty()) {
            throw ConversionError(Case::noSelectableText);
        }
    }
    if (recognized.empty()) {
        return {std::move(positioned), false, false};
    }
    return {std::move(recognized), false, true};
}

bool coveredByPicture(const TextLine& line, const std::vector<ImagePlacement>& pictures)
{
    return std::any_of(pictures.begin(), pictures.end(), [&](const ImagePlacement& picture) {
        return hasArea(line.bounds.intersect(picture.bounds)) && liesMostlyInside(line.bounds, picture.bounds);
    });
}

// The pictures of a page whose text was recognised, without those that hold recognised lines:
// they are the scan the text was read from, and the text, not its picture, is what the
// document is for.
std::vector<ImagePlacement> withoutScans(std::vector<ImagePlacement> pictures, const std::vector<TextLine>& recognized)
{
    std::erase_if(pictures, [&](const ImagePlacement& picture) {
        return std::any_of(recognized.begin(), recognized.end(), [&](const TextLine& line) { return coveredByPicture(line, {picture}); });
    });
    return pictures;
}

bool containsSymbol(const QString& family) { return family.contains(QLatin1String("symbol"), Qt::CaseInsensitive); }

// The one family the document's text used, when the machine lacks it and its name is plain
// enough to be written as it is.
std::optional<QString> familyToRestore(const std::set<QString>& families)
{
    if (families.size() != 1) {
        return std::nullopt;
    }
    const QString& family = *families.begin();
    const bool plain = std::all_of(family.begin(), family.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(' ') || c == QLatin1Char('_') || c == QLatin1Char('-');
    });
    if (family.isEmpty() || !plain || InstalledFonts::system().named(family, 12)) {
        return std::nullopt;
    }
    return family;
}

// Written under a staging name beside the output and given the output's name only when whole:
// a conversion killed midway leaves no torn document under it, and the staging file it left is
// recorded for the next start's sweep.
void writeOutput(const QString& path, const app::SecureBytes& docx)
{
    try {
        app::DurableFile::Staged staged = app::DurableFile::Staged::beside(path);
        const app::PendingStagingFile recorded(staged.path());
        staged.write(docx.view());
        staged.publish(path);
    } catch (const app::FileSystemException& error) {
        if (error.osErrno() == EEXIST) {
            throw ConversionError(Case::outputExists);
        }
        throw;
    }
}

} // namespace

void PdfToDocxConverter::convert(const QString& sourcePath, const QString& outputPath, const Options& options)
{
    const Endpoints endpoints = checkedPaths(sourcePath, outputPath);
    const OpenedSource source = openSource(endpoints.source);
    pdf::PdfDocument& document = *source.document;
    const auto firstPage = pageAt(document, 0);
    if (!firstPage) {
        throw ConversionError(Case::unreadablePdf);
    }
    const PageSpace reference = PageSpace::of(*firstPage);
    const bool fixed = fixedLayout(document, reference);

    std::vector<PdfToDocxAbsoluteLayout::Page> fixedPages;
    FlowingDocument flowing;
    std::set<QString> families;
    int pagesWithText = 0;
    const std::int64_t count = document.pageCount();
    for (std::int64_t i = 0; i < count; ++i) {
        if (options.canContinue && !options.canContinue()) {
            throw app::StateError(QStringLiteral("The Word conversion was cancelled"));
        }
        const auto page = pageAt(document, i);
        if (!page) {
            continue;
        }
        if (!fixed && i != 0) {
            flowing.appendPageBreak();
        }
        const PageSpace space = PageSpace::of(*page);
        const pdf::PdfRect crop = space.bounds();
        if (!(std::isfinite(crop.width()) && std::isfinite(crop.height()) && crop.width() > 0 && crop.height() > 0)) {
            throw ConversionError(Case::pageRenderFailed);
        }
        const PageRendering rendering{source.rendering->document(), static_cast<int>(i), space};
        const std::vector<FontPlacement> placements = fontPlacements(*page);
        for (const FontPlacement& placement : placements) {
            if (QString family = placement.family(); !containsSymbol(family)) {
                families.insert(std::move(family));
            }
        }
        PageText text = pageText(textLayer(document, i), placements, rendering, options);
        if (!text.lines.empty()) {
            ++pagesWithText;
        }
        std::vector<ImagePlacement> pictures = standaloneImages(*page, text.lines);
        if (text.recognized) {
            pictures = withoutScans(std::move(pictures), text.lines);
        }
        std::optional<app::SecureBytes> overlay = text.overlayPage ? vectorOverlay(*page) : std::nullopt;
        std::vector<TextLine> kept;
        for (TextLine& line : text.lines) {
            if (!coveredByPicture(line, pictures)) {
                kept.push_back(std::move(line));
            }
        }
        if (fixed) {
            fixedPages.push_back(absolutePage(kept, pictures, std::move(overlay), rendering, crop));
            continue;
        }
        std::optional<std::size_t> overlayNumber;
        if (overlay) {
            overlayNumber = flowing.addOverlay({std::move(*overlay), crop.width(), crop.height()});
        }
        flowing.append(kept, pictures, crop, [&](const pdf::PdfRect& bounds) { return renderImage(rendering, bounds); }, overlayNumber);
    }
    if (pagesWithText == 0) {
        throw ConversionError(Case::noSelectableText);
    }
    const app::SecureBytes docx = fixed ? PdfToDocxAbsoluteLayout::build(fixedPages)
                                        : FlowingDocxPackage::build(flowing, reference.width(), reference.height(),
                                                                    familyToRestore(families));
    writeOutput(endpoints.output, docx);
}

PdfToDocxConverter::ConversionError::ConversionError(Case kind) : kind_(kind), what_(description().toStdString()) {}

QString PdfToDocxConverter::ConversionError::description() const
{
    switch (kind_) {
    case Case::invalidPaths:
        return QStringLiteral("Las rutas de origen y destino deben ser distintas y terminar en .pdf y .docx.");
    case Case::unreadablePdf:
        return QStringLiteral("No se pudo abrir el PDF.");
    case Case::lockedPdf:
        return QStringLiteral("El PDF está protegido con contraseña.");
    case Case::noSelectableText:
        return QStringLiteral("No se pudo extraer ni reconocer texto en este PDF.");
    case Case::outputExists:
        return QStringLiteral("El archivo de destino ya existe.");
    case Case::pageRenderFailed:
        return QStringLiteral("No se pudo preparar una página del PDF para reconocer su texto.");
    case Case::imagePackagingFailed:
        return QStringLiteral("No se pudieron conservar las imágenes del PDF en Word.");
    }
    return {};
}

} // namespace host
