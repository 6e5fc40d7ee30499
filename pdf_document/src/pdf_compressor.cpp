#include "pdf_document/pdf_compressor.h"

#include <cmath>

#include "pdf_cos/cos_compactor.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page.h"
#include "pdf_document/pdf_signature.h"

namespace pdf {
namespace {

constexpr int kOptimiserDeflateLevel = 9;
constexpr double kMaxTargetDpi = 2400.0;

void checkCompressionOptions(const PdfCompressionOptions& options)
{
    if (options.jpegQuality < 1 || options.jpegQuality > 100) {
        throw RangeError::range(options.jpegQuality, 1, 100, "jpegQuality");
    }
    if (options.targetDpi) {
        const double dpi = *options.targetDpi;
        if (!std::isfinite(dpi) || dpi <= 0.0 || dpi > kMaxTargetDpi) {
            throw ArgumentError("targetDpi", "must be in (0, 2400]", shortestRealText(dpi));
        }
    }
}

// The working state of one call: the document every pass changes, always opened from bytes, and
// the shortest file so far.
class OptimiserRun {
public:
    explicit OptimiserRun(CosBytes sourceBytes) : working_(PdfDocument::open(std::move(sourceBytes))) {}

    [[nodiscard]] PdfDocument& working() { return *working_; }
    [[nodiscard]] const CosBytes& best() const { return best_; }

    // Stream recompression only here: later compactions copy stream bytes as they stand, so each
    // pass keeps its streams in the encoding it chose.
    void compactInitially() { keep(compact(true)); }

    // A pass that changed objects is kept only when its compacted file is strictly shorter than the
    // best so far. Either way the next pass starts from a document opened from the best bytes, so a
    // pass that did not pay off leaves nothing behind in the objects.
    void finishPass(bool changed)
    {
        if (!changed) {
            return;
        }
        CosCompactionResult candidate = compact(false);
        if (candidate.bytes.size() < best_.size()) {
            keep(std::move(candidate));
        } else {
            // The pass changed the objects the last kept file was read into: read it afresh.
            working_ = PdfDocument::open(best_);
        }
    }

private:
    [[nodiscard]] CosCompactionResult compact(bool recompressStreams) const
    {
        return CosCompactor(working_->sharedCos(), kOptimiserDeflateLevel, recompressStreams).run();
    }
    // The kept file is opened with the objects the compactor wrote into it, so nothing but its
    // streams is parsed again: they are what reading the file would give. Streams are read from
    // the new file, whose bytes they must point into; the one shared null stays unowned.
    void keep(CosCompactionResult compacted)
    {
        best_ = CosBytes(std::move(compacted.bytes));
        working_ = PdfDocument::open(best_);
        CosDocument& cos = working_->cos();
        for (std::size_t i = 0; i < compacted.objects.size(); ++i) {
            const CosObjectPtr& object = compacted.objects[i];
            if (!object->is<CosStream>() && !object->is<CosNull>()) {
                cos.adoptObject(CosReference(static_cast<std::int64_t>(i) + 1, 0), object);
            }
        }
    }

    std::shared_ptr<PdfDocument> working_;
    CosBytes best_;
};

// Reads every page the way callers of the result will, so that a rewrite that broke a page fails
// here rather than in their hands.
void readBackPages(PdfDocument& document)
{
    for (const auto& page : document.pages()) {
        (void)page->mediaBox();
        (void)page->resources();
        (void)page->annotations();
    }
}

} // namespace

PdfCompressionResult PdfCompressor::optimize(const PdfDocument& document, const PdfCompressionOptions& options)
{
    checkCompressionOptions(options);
    const CosDocument& cos = document.cos();
    if (cos.securityHandler()) {
        throw ArgumentError("Cannot optimise an encrypted document. Decrypt a copy first.");
    }
    if (cos.populatedRanges()) {
        throw ArgumentError("Load the complete document before optimising it.");
    }
    const CosBytes& source = cos.sharedBytes();
    OptimiserRun run(source);
    if (!PdfSignature::of(run.working()).empty()) {
        throw ArgumentError(
            "Optimisation invalidates digital signatures. Set allowInvalidateSignatures to explicitly allow a rewritten copy.");
    }
    const std::int64_t pageCount = run.working().pageCount();

    run.compactInitially();
    run.finishPass(prunePdfResources(run.working()).removedCount > 0);
    run.finishPass(subsetPdfFonts(run.working()).subsetCount > 0);
    if (options.targetDpi) {
        const auto images = optimizePdfImages(run.working(), options.jpegQuality, *options.targetDpi, options.jpegCodec.get());
        run.finishPass(images.replacedCount > 0);
    }
    run.finishPass(deduplicatePdfResources(run.working()) > 0);

    if (run.working().pageCount() != pageCount) {
        throw StateError("Optimisation changed the page count.");
    }
    readBackPages(run.working());

    PdfCompressionResult result;
    result.sourceSize = static_cast<std::int64_t>(source.size());
    result.bytes = run.best().size() < source.size() ? run.best().toVector() : source.toVector();
    result.optimizedSize = static_cast<std::int64_t>(result.bytes.size());
    return result;
}

} // namespace pdf
