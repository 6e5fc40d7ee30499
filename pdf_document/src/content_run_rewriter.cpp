/*
 * Replaces text inside a run of PDF text-showing operations while the glyphs after it keep their
 * place. A run is flattened into cells, its glyph codes are read as UTF-16 through the codec, and
 * matches found in that text are mapped back to spans of cells. Cells outside a match pass through
 * as they are, the codec emits the replacement for each span, and the emitted sequence is packed
 * into Tj and TJ again. One codec adds codes to the surrounding string, the other emits finished
 * operations that split it.
 */
#include "content_run_rewriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "script_text.h"

namespace pdf::detail {
namespace {

// Smaller differences are noise of the decimal widths, not a shift anyone could see.
constexpr double kMinimumKern = 0.001;

bool visibleKern(double value) { return value != 0.0 && std::abs(value) >= kMinimumKern; }

// The result points into the operation's own operand list, so it is usable only while the
// operation lives. Null covers both a missing operand and an empty handle, which lets callers
// dereference twice without another check.
const CosObjectPtr* firstOperand(const ContentOperation& operation)
{
    const auto& operands = operation.operands();
    return operands.empty() || !operands[0] ? nullptr : &operands[0];
}

// Each glyph of a string: its bytes one by one, or two by two as big-endian codes (a trailing odd
// byte is dropped).
void appendStringCells(std::vector<RunCell>& cells, const Bytes& bytes, bool twoByte)
{
    if (!twoByte) {
        for (const std::uint8_t byte : bytes) {
            cells.push_back(RunCell::ofGlyph(byte));
        }
        return;
    }
    // Testing i + 1 against the size, rather than i against size - 1, avoids unsigned wrap-around
    // for an empty string. Bytes 0x12 0x34 become the code 0x1234.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        cells.push_back(RunCell::ofGlyph((static_cast<std::int64_t>(bytes[i]) << 8) | bytes[i + 1]));
    }
}

// Operation boundaries are lost here: the cells of consecutive operations form one list, so a
// match may begin in one Tj and end in the next. Numbers keep the sign they have in the array.
std::vector<RunCell> runCells(const std::vector<ContentOperation>& run, bool twoByte)
{
    std::vector<RunCell> cells;
    for (const ContentOperation& operation : run) {
        const CosObjectPtr* first = firstOperand(operation);
        if (first == nullptr) {
            continue;
        }
        // A TJ whose operand is a plain string falls through to the string case below; array items
        // that are neither strings nor numbers add no cell.
        if (operation.operatorName() == "TJ") {
            if (const auto* array = (*first)->as<CosArray>()) {
                for (const CosObjectPtr& item : *array) {
                    if (!item) {
                        continue;
                    }
                    if (const auto* string = item->as<CosString>()) {
                        appendStringCells(cells, string->bytes(), twoByte);
                    } else if (const auto* integer = item->as<CosInteger>()) {
                        cells.push_back(RunCell::ofKern(static_cast<double>(integer->value())));
                    } else if (const auto* real = item->as<CosReal>()) {
                        cells.push_back(RunCell::ofKern(real->value()));
                    }
                }
                continue;
            }
        }
        if (const auto* string = (*first)->as<CosString>()) {
            appendStringCells(cells, string->bytes(), twoByte);
        }
    }
    return cells;
}

} // namespace

std::vector<RunCell> simpleRunCells(const std::vector<ContentOperation>& run) { return runCells(run, false); }

std::vector<RunCell> type0RunCells(const std::vector<ContentOperation>& run) { return runCells(run, true); }

// Looks at the same strings that runCells would read. With an odd byte count the split into
// two-byte codes is uncertain, so rewrite returns such a run unchanged instead of dropping a byte.
bool type0RunHasOddString(const std::vector<ContentOperation>& run)
{
    for (const ContentOperation& operation : run) {
        const CosObjectPtr* first = firstOperand(operation);
        if (first == nullptr) {
            continue;
        }
        if (const auto* string = (*first)->as<CosString>(); string != nullptr && string->bytes().size() % 2 != 0) {
            return true;
        }
        if (const auto* array = operation.operatorName() == "TJ" ? (*first)->as<CosArray>() : nullptr) {
            for (const CosObjectPtr& item : *array) {
                if (const auto* string = item ? item->as<CosString>() : nullptr; string != nullptr && string->bytes().size() % 2 != 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

CosObjectPtr rewrittenNumber(double value)
{
    // Rounding goes through decimal text so that the stored value is the one three decimals give:
    // 12.3456 becomes the real 12.346, while -12.0004 becomes "-12.000" and so the integer -12.
    // The magnitude bound keeps the cast to a 64-bit integer in range.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    const double rounded = std::strtod(text, nullptr);
    if (rounded == std::trunc(rounded) && std::abs(rounded) < 9.0e15) {
        return std::make_shared<CosInteger>(static_cast<std::int64_t>(rounded));
    }
    return std::make_shared<CosReal>(rounded);
}

ContentOperation fontSelection(const std::string& name, double size)
{
    return ContentOperation("Tf", { std::make_shared<CosName>(name), rewrittenNumber(size) });
}

RunRewrite TextRunRewriter::rewrite(const std::vector<ContentOperation>& run, std::string_view find, std::string_view replacement)
{
    const bool twoByte = codec_.twoByteCodes();
    if (twoByte && type0RunHasOddString(run)) {
        return { run, 0 };
    }
    const std::vector<RunCell> cells = twoByte ? type0RunCells(run) : simpleRunCells(run);

    // The run's text, where each glyph starts in it, and which glyph starts at an offset (the last
    // of several when glyphs in between read as nothing).
    std::u16string text;
    // Indexed by glyph number, giving the index in cells; the two differ as soon as a kern cell
    // comes earlier.
    std::vector<std::size_t> cellOfGlyph;
    std::map<std::size_t, std::size_t> glyphAtOffset;
    for (std::size_t j = 0; j < cells.size(); ++j) {
        if (cells[j].glyph) {
            // A later glyph overwrites an earlier one at the same offset. If three glyphs read
            // "a", "" and "b", offset 1 maps to the third, so a match of "a" spans the first two
            // and the silent glyph is replaced with it.
            glyphAtOffset[text.size()] = cellOfGlyph.size();
            cellOfGlyph.push_back(j);
            text += codec_.textOf(*cells[j].glyph);
        }
    }
    const std::size_t glyphCount = cellOfGlyph.size();
    // The end of the text counts as a boundary too, otherwise a match reaching the last glyph
    // would be rejected.
    glyphAtOffset[text.size()] = glyphCount;

    struct Match {
        std::size_t firstGlyph;
        std::size_t endGlyph;
    };
    std::vector<Match> matches;
    const std::u16string pattern = utf16Of(find);
    if (!pattern.empty()) {
        std::size_t from = 0;
        while (true) {
            const std::size_t at = text.find(pattern, from);
            if (at == std::u16string::npos) {
                break;
            }
            const auto g = glyphAtOffset.find(at);
            const auto h = glyphAtOffset.find(at + pattern.size());
            // Both ends must fall on glyph starts. For one glyph that reads "fi", a search for "i"
            // hits offset 1, where no glyph starts, so the search resumes one unit further on.
            if (g != glyphAtOffset.end() && h != glyphAtOffset.end() && g->second < h->second) {
                matches.push_back({ g->second, h->second });
                // Resuming after the match keeps matches ordered and disjoint, which the single
                // cursor in the loop below relies on: "aa" is found once in "aaa".
                from = at + pattern.size();
            } else {
                from = at + 1;
            }
        }
    }
    if (matches.empty()) {
        return { run, 0 };
    }

    std::vector<RunEmit> emits;
    std::size_t next = 0;
    for (std::size_t j = 0; j < cells.size();) {
        if (next < matches.size() && cellOfGlyph[matches[next].firstGlyph] == j) {
            // The span ends at its last glyph, so a kern following it is not consumed and is still
            // emitted as a cell.
            const std::size_t last = cellOfGlyph[matches[next].endGlyph - 1];
            double spanWidth = 0;
            for (std::size_t k = j; k <= last; ++k) {
                // A positive kern moves left and therefore narrows the span: widths 500 and 600
                // with a kern of 50 between them give 1050.
                spanWidth += cells[k].glyph ? codec_.widthOf(*cells[k].glyph) : -*cells[k].kern;
            }
            codec_.emitReplacement(emits, replacement, matches[next].endGlyph < glyphCount, spanWidth);
            j = last + 1;
            ++next;
            continue;
        }
        emits.emplace_back(cells[j]);
        ++j;
    }
    return { coalesceRun(run, emits, twoByte), static_cast<std::int64_t>(matches.size()) };
}

std::vector<ContentOperation> coalesceRun(const std::vector<ContentOperation>& run, const std::vector<RunEmit>& emits, bool twoByteCodes)
{
    std::vector<ContentOperation> output;
    std::vector<CosObjectPtr> shown;
    Bytes codes;
    double kern = 0;
    // Codes and a kern are not pending together: a glyph flushes the kern first and a kern flushes
    // the codes first, so the array keeps the order of the emits.
    const auto flushString = [&] {
        if (!codes.empty()) {
            shown.push_back(std::make_shared<CosString>(std::move(codes), twoByteCodes));
            codes = {};
        }
    };
    const auto flushKern = [&] {
        if (visibleKern(kern)) {
            shown.push_back(rewrittenNumber(kern));
        }
        // Reset even when the sum was too small to write, so that a dropped remainder does not
        // leak into the next gap.
        kern = 0;
    };
    const auto flushShow = [&] {
        flushString();
        flushKern();
        // A lone number still needs a TJ, because Tj takes a string.
        if (shown.size() == 1 && shown[0]->is<CosString>()) {
            output.emplace_back("Tj", std::vector<CosObjectPtr> { shown[0] });
        } else if (!shown.empty()) {
            output.emplace_back("TJ", std::vector<CosObjectPtr> { std::make_shared<CosArray>(std::move(shown)) });
        }
        shown = {};
    };
    for (const RunEmit& emit : emits) {
        if (const auto* cell = std::get_if<RunCell>(&emit)) {
            if (cell->glyph) {
                flushKern();
                if (twoByteCodes) {
                    codes.push_back(static_cast<std::uint8_t>((*cell->glyph >> 8) & 0xFF));
                }
                codes.push_back(static_cast<std::uint8_t>(*cell->glyph & 0xFF));
            } else {
                flushString();
                // Adjacent kerns are summed into one number, such as the codec's correction and
                // the kern that already followed the span: 150 and -30 are written as 120.
                kern += *cell->kern;
            }
        } else {
            // What is pending must be written before the operation, or a font switch would apply
            // to glyphs that precede it.
            flushShow();
            output.push_back(std::get<ContentOperation>(emit));
        }
    }
    flushShow();

    if (run.size() == 1 && run[0].operatorName() == "Tj" && output.size() == 1 && output[0].operatorName() == "Tj") {
        const auto& incoming = run[0].operands();
        const auto& produced = output[0].operands()[0]->to<CosString>();
        const auto* old = incoming.empty() || !incoming[0] ? nullptr : incoming[0]->as<CosString>();
        // Starting from the incoming list leaves operands after the first as they were.
        std::vector<CosObjectPtr> operands = incoming;
        operands[0] = std::make_shared<CosString>(produced.bytes(), old != nullptr ? old->isHex() : produced.isHex());
        return { ContentOperation("Tj", std::move(operands)) };
    }
    return output;
}

std::u16string SimpleRunCodec::textOf(std::int64_t code) const { return utf16Of(font_.textFor(code)); }

// Draws the bytes encoded beforehand, not the replacement argument. If they measure 1200 over a
// span of 1050, the kern is 150, which pulls the next glyph back left to where it was.
void SimpleRunCodec::emitReplacement(std::vector<RunEmit>& emits, std::string_view, bool hasFollowing, double matchedWidth)
{
    double width = 0;
    for (const std::uint8_t byte : encoded_) {
        emits.emplace_back(RunCell::ofGlyph(byte));
        width += font_.widthOf(byte);
    }
    if (hasFollowing && visibleKern(width - matchedWidth)) {
        emits.emplace_back(RunCell::ofKern(width - matchedWidth));
    }
}

std::u16string StyledRunCodec::textOf(std::int64_t code) const { return utf16Of(font_.textFor(code)); }

void StyledRunCodec::emitReplacement(std::vector<RunEmit>& emits, std::string_view, bool hasFollowing, double matchedWidth)
{
    // The supplier runs at the first replacement and its face is reused for later ones; a run
    // without a match does not call it.
    if (!face_) {
        face_ = faceSupplier_();
    }
    const bool switchFace = face_->resourceName != currentFontName_ || newSize_ != currentSize_;
    // Switching needs the face's resource name, and switching back needs the name of the current
    // font; each Tf is left out when its name is absent.
    if (switchFace && face_->resourceName) {
        emits.emplace_back(fontSelection(*face_->resourceName, newSize_));
    }
    emits.emplace_back(ContentOperation("Tj", { std::make_shared<CosString>(face_->shown, false) }));
    if (switchFace && currentFontName_) {
        emits.emplace_back(fontSelection(*currentFontName_, currentSize_));
    }
    if (hasFollowing && currentSize_ != 0.0) {
        // The kern is applied after the switch back, so it is measured in the current size. A
        // width of 1000 at size 12 is 1200 at size 10; less a matched width of 1050, that leaves
        // 150. The zero test above protects the division.
        const double difference = face_->width * newSize_ / currentSize_ - matchedWidth;
        if (visibleKern(difference)) {
            emits.emplace_back(RunCell::ofKern(difference));
        }
    }
}

} // namespace pdf::detail
