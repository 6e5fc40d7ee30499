/*
 * Reads a PDF into pages of positioned text, each with a PNG of its artwork. extract opens the
 * document in a worker, makes a copy without text for QtPdf, then handles one page after the
 * other: text and picture in one background task, encoding in a second. The tasks share a
 * LayoutEngines object and are awaited in turn, so no two of them use it at once. Page errors
 * travel back as a PageOutcome, which unwrap turns into exceptions again. Limits on pages,
 * characters and PNG bytes bound the total work.
 */
#include "palvex_pdf/conversion/pdf_to_docx_layout_converter.h"

#include "palvex_pdf/conversion/pdf_word_layout_reading.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/memory_pdf_document.h"
#include "palvex_pdf/core/paeth_png_encoder.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>
#include <pdf_document/pdf_page_objects.h>
#include <pdf_document/pdf_text_stripper.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace app {

namespace {

// Totals over the whole document. The comparisons are strict, so exactly 400,000 characters or 128
// MiB of PNG data still pass.
constexpr std::size_t kMaxCharactersTotal = 400'000;
constexpr std::size_t kMaxPngTotal = 134'217'728;

const QString kEngineFailure = QStringLiteral("The PDF engine could not prepare editable Word content");

// The messages of content the layout cannot represent; any other unsupported case is told in
// general terms, since what a page's reading raised does not cross the worker as it is.
const char* const kKnownUnsupported[] = {
    "Outlined or clipping PDF text is not supported",
    "The PDF font has no reliable Unicode mapping",
    "Transformed PDF text needs another Word engine",
    "The PDF text has an unsupported effective size",
    "The PDF font could not be identified",
    "Clipping PDF text cannot be removed safely",
    "The PDF clipping geometry could not be verified",
    "The PDF text clip has an unsupported transform",
    "The PDF has a non-rectangular text clip",
    "The PDF text is partly outside its clipping rectangle",
    "Rotated PDF pages need another Word engine",
};

// What went wrong in a worker, reduced to the kinds that unwrap maps to UnsupportedError,
// FormatException and StateError.
enum class ExtractionFailure { none, unsupported, invalidContent, nativeFailure };

struct ExtractedPage {
    double width = 0;
    double height = 0;
    std::vector<PdfWordLayoutText> texts;
    std::size_t characterCount = 0;
    // Blue, green, red, alpha in memory, on white.
    QImage pixels;
};

// Either a page or a failure. The message is set for unsupported and invalidContent; for
// nativeFailure it stays empty and unwrap supplies a fixed text.
struct PageOutcome {
    ExtractionFailure failure = ExtractionFailure::none;
    std::optional<ExtractedPage> page;
    QString message;
};

// The documents of one reading: our engine over a private copy of the source for text and
// geometry, and QtPdf over a text-free copy for the artwork. Closed and wiped when it goes.
struct LayoutEngines {
    // The document reads these bytes in place, so they must not be changed or moved once
    // openEngines has run.
    SecureBytes source;
    std::shared_ptr<pdf::PdfDocument> document;
    pdf::Bytes textFree;
    std::unique_ptr<MemoryPdfDocument> artwork;
    std::int64_t pageCount = 0;

    LayoutEngines() = default;
    LayoutEngines(const LayoutEngines&) = delete;
    LayoutEngines& operator=(const LayoutEngines&) = delete;
    ~LayoutEngines()
    {
        // QtPdf reads its buffer until it is closed; our engine reads the source in place.
        artwork.reset();
        // Must follow the reset of artwork, which reads this buffer. The document is released in
        // the body as well, while source, a member destroyed only afterwards, still exists.
        SecureBytes::wipe(textFree);
        document.reset();
    }
};

void checkContinue(const std::function<bool()>& canContinue)
{
    if (canContinue && !canContinue()) {
        throw StateError(QStringLiteral("The Word conversion was cancelled"));
    }
}

void openEngines(const std::shared_ptr<LayoutEngines>& engines)
{
    try {
        // The empty pointer gives the view no owner: it is LayoutEngines that keeps the bytes
        // alive.
        const pdf::CosBytes view(std::shared_ptr<const void>(), engines->source.span());
        engines->document = pdf::PdfDocument::open(view);
        engines->pageCount = engines->document->pageCount();
        // A page count out of range is not thrown from here, because the handler below would turn
        // it into a failure to open. The stripping is skipped, and extract refuses the document
        // after the await.
        if (engines->pageCount >= 1 && engines->pageCount <= PdfToDocxLayoutConverter::kMaxPages) {
            engines->textFree = pdf::PdfTextStripper::strip(view).bytes;
        }
    } catch (const std::exception&) {
        throw StateError(QStringLiteral("The PDF engine could not open the document"));
    }
}

QImage renderArtwork(QPdfDocument& artwork, int pageIndex, QSize pixels)
{
    QImage paper = renderOnWhite(artwork, pageIndex, pixels);
    if (paper.isNull()) {
        throw FormatException(QStringLiteral("The Word artwork could not be rendered"));
    }
    return paper;
}

ExtractedPage extractOwnedPage(LayoutEngines& engines, std::int64_t index)
{
    // Text comes first: content the layout cannot represent throws here, before time is spent on
    // rendering. The picture's size also depends on the page size found by this reading.
    detail::PdfWordLayoutPageReading reading = detail::readWordLayoutPage(*engines.document, index);
    ExtractedPage extracted;
    extracted.width = reading.width;
    extracted.height = reading.height;
    extracted.texts = std::move(reading.texts);
    extracted.characterCount = reading.characterCount;
    extracted.pixels = renderArtwork(engines.artwork->document(), static_cast<int>(index),
                                     PdfToDocxLayoutConverter::backgroundPixels(extracted.width, extracted.height));
    return extracted;
}

// The outer edge of a page's background task: what the page raises is caught here and returned as
// a value.
PageOutcome extractOwnedPageSafely(const std::shared_ptr<LayoutEngines>& engines, std::int64_t index)
{
    PageOutcome outcome;
    try {
        outcome.page = extractOwnedPage(*engines, index);
    } catch (const UnsupportedError& e) {
        outcome.failure = ExtractionFailure::unsupported;
        // The text is passed on only when it equals a listed message exactly. A new message in the
        // page reading needs an entry in the list, or it is reported in the general wording.
        const bool known = std::any_of(std::begin(kKnownUnsupported), std::end(kKnownUnsupported),
                                       [&](const char* m) { return e.message() == QLatin1String(m); });
        outcome.message = known ? e.message() : QStringLiteral("The PDF contains text this editable Word engine cannot represent");
    } catch (const FormatException&) {
        outcome.failure = ExtractionFailure::invalidContent;
    } catch (const pdf::CosParseException&) {
        outcome.failure = ExtractionFailure::invalidContent;
    } catch (...) {
        outcome.failure = ExtractionFailure::nativeFailure;
    }
    if (outcome.failure == ExtractionFailure::invalidContent) {
        outcome.message = QStringLiteral("The PDF content could not be extracted for editable Word");
    }
    // Keeps the rule that a failed outcome has no page, and wipes the picture before letting it
    // go.
    if (outcome.failure != ExtractionFailure::none && outcome.page) {
        wipeImage(outcome.page->pixels);
        outcome.page.reset();
    }
    return outcome;
}

// Runs in the awaiting coroutine and takes the outcome by value, so the page can be moved out
// without copying its texts.
ExtractedPage unwrap(PageOutcome outcome)
{
    switch (outcome.failure) {
    case ExtractionFailure::unsupported: throw UnsupportedError(outcome.message);
    case ExtractionFailure::invalidContent: throw FormatException(outcome.message);
    case ExtractionFailure::nativeFailure: throw StateError(kEngineFailure);
    case ExtractionFailure::none: break;
    }
    if (!outcome.page) {
        throw StateError(kEngineFailure);
    }
    return std::move(*outcome.page);
}

// The artwork keeps its alpha channel: the Word package's pictures have always had one.
std::shared_ptr<SecureBytes> encodeBackground(QImage pixels)
{
    return std::make_shared<SecureBytes>(encodePaethPng(pixels, PngChannels::rgba, QStringLiteral("The Word artwork could not be encoded")));
}

} // namespace

// The scale is the smallest of four limits: 12 million pixels in all, 7,000 on either side, and
// 10/3 pixels per unit. A page of 595 by 842 is held by the last and gives 1983 by 2806; one of
// 3000 by 2000 is held by the area, at a scale of about 1.414, and gives 4242 by 2828. Rounding
// down stays within the limits, and a side that would reach 0 becomes 1. Width and height must be
// positive, as both are divisors.
QSize PdfToDocxLayoutConverter::backgroundPixels(double width, double height)
{
    const double scale = std::min({std::sqrt(12'000'000.0 / (width * height)), 7'000.0 / width, 7'000.0 / height, 10.0 / 3.0});
    return {std::max(1, static_cast<int>(std::floor(width * scale))), std::max(1, static_cast<int>(std::floor(height * scale)))};
}

QCoro::Task<std::vector<PdfWordLayoutPage>> PdfToDocxLayoutConverter::extract(const SecureBytes& sourceBytes, std::function<bool()> canContinue)
{
    if (sourceBytes.empty() || sourceBytes.size() > kMaxSourceBytes) {
        throw FormatException(QStringLiteral("The PDF exceeds the editable Word limit"));
    }
    checkContinue(canContinue);
    auto engines = std::make_shared<LayoutEngines>();
    // Cloned before the first suspension, after which sourceBytes is not read again.
    engines->source = sourceBytes.clone();
    QCoro::Task<> opening = runInBackground(openEngines, engines);
    co_await std::move(opening);
    if (engines->pageCount < 1 || engines->pageCount > kMaxPages) {
        throw FormatException(QStringLiteral("The PDF has too many or no pages"));
    }
    // QtPdf's document lives on this thread; only its rendering runs in the workers.
    engines->artwork = std::make_unique<MemoryPdfDocument>(
        QByteArrayView(engines->textFree.data(), static_cast<qsizetype>(engines->textFree.size())));
    // The two documents are matched by page index alone, so a differing count could put one page's
    // artwork behind another page's text.
    if (!engines->artwork->ready() || engines->artwork->pageCount() != engines->pageCount) {
        throw StateError(kEngineFailure);
    }

    std::vector<PdfWordLayoutPage> pages;
    std::size_t characters = 0;
    std::size_t pngBytes = 0;
    for (std::int64_t index = 0; index < engines->pageCount; ++index) {
        checkContinue(canContinue);
        QCoro::Task<PageOutcome> reading = runInBackground(extractOwnedPageSafely, engines, index);
        ExtractedPage page = unwrap(co_await std::move(reading));
        SecureBytes png;
        try {
            // Counted before encoding, so the page that exceeds the limit costs no compression.
            characters += page.characterCount;
            if (characters > kMaxCharactersTotal) {
                throw FormatException(QStringLiteral("The PDF has too much editable text"));
            }
            checkContinue(canContinue);
            QCoro::Task<std::shared_ptr<SecureBytes>> encoding = runInBackground(encodeBackground, page.pixels);
            png = std::move(*co_await std::move(encoding));
        } catch (...) {
            // The picture shows document content, so it is wiped on this way out as well as on the
            // normal one below.
            wipeImage(page.pixels);
            throw;
        }
        wipeImage(page.pixels);
        // The size is known only after encoding, so the page that crosses the limit has already
        // been compressed when it is refused.
        pngBytes += png.size();
        if (pngBytes > kMaxPngTotal) {
            throw FormatException(QStringLiteral("The Word artwork exceeds the limit"));
        }
        pages.push_back(PdfWordLayoutPage{page.width, page.height, std::move(page.texts), std::move(png)});
    }
    checkContinue(canContinue);
    // One page with text is enough, and pages without any keep their place with an empty list.
    // safeFailure recognises this message by its exact wording, and convertWithOcr depends on the
    // code it yields.
    if (std::none_of(pages.begin(), pages.end(), [](const PdfWordLayoutPage& p) { return !p.texts.empty(); })) {
        throw UnsupportedError(QStringLiteral("The PDF contains no extractable editable text"));
    }
    co_return pages;
}

} // namespace app
