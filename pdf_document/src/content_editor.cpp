// The content edits of the editor: a page's own resources, content streams appended to or
// replacing a page's content, and text replaced inside the content.
#include "pdf_document/pdf_editor.h"

#include <map>

#include "content_editor_type0.h"
#include "content_run_rewriter.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_page.h"
#include "pdf_document/pdf_stamp.h"
#include "pdf_document/simple_font.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// The trailing line feeds keep these operators apart from whatever bytes follow them.
constexpr std::string_view kSave = "q\n";
constexpr std::string_view kRestore = "Q\n";

// Non-overlapping occurrences, scanning on after each match.
std::vector<std::pair<std::size_t, std::size_t>> occurrencesOf(const Bytes& bytes, const Bytes& pattern)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // An empty pattern would match everywhere without moving the position on, so the loop would
    // not end.
    if (pattern.empty()) {
        return found;
    }
    std::size_t at = 0;
    while (at + pattern.size() <= bytes.size()) {
        if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
            found.emplace_back(at, at + pattern.size());
            // Stepping over the whole match keeps results apart: "aa" in "aaa" is found once, at 0
            // to 2.
            at += pattern.size();
        } else {
            ++at;
        }
    }
    return found;
}

// Copies the stretches between matches and puts the replacement in place of each match. None,
// rather than an equal copy, tells the caller that nothing matched.
std::optional<Bytes> withOccurrencesReplaced(const Bytes& bytes, const Bytes& pattern, const Bytes& replacement)
{
    const auto found = occurrencesOf(bytes, pattern);
    if (found.empty()) {
        return std::nullopt;
    }
    Bytes out;
    std::size_t copied = 0;
    for (const auto& [start, end] : found) {
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copied), bytes.begin() + static_cast<std::ptrdiff_t>(start));
        out.insert(out.end(), replacement.begin(), replacement.end());
        copied = end;
    }
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copied), bytes.end());
    return out;
}

// Every UTF-16 code unit must be 255 or below; the bytes are the units. Latin-1 rather than
// WinAnsi on purpose: characters such as the euro sign are refused instead of guessed.
std::optional<Bytes> latin1Bytes(std::string_view text)
{
    Bytes bytes;
    bool fits = true;
    // The walk goes on after a unit that does not fit, but its narrowed bytes are then thrown away
    // with the rest. U+00E9 becomes the byte 0xE9, while U+20AC refuses the whole text.
    detail::forEachUtf16Unit(text, [&](char16_t unit) {
        fits = fits && unit <= 0xFF;
        bytes.push_back(static_cast<std::uint8_t>(unit));
    });
    return fits ? std::optional<Bytes>(std::move(bytes)) : std::nullopt;
}

// A missing font dictionary counts as simple, so its text goes down the simple-font path.
bool isCompositeFont(CosDocument& cos, const std::shared_ptr<CosDictionary>& fontDict)
{
    if (!fontDict) {
        return false;
    }
    const auto* subtype = cos.resolve(fontDict->get("Subtype"))->as<CosName>();
    return subtype != nullptr && subtype->value() == "Type0";
}

// The standard face the font's BaseFont names, or none.
std::optional<PdfStandardFont> standardFaceOf(CosDocument& cos, const std::shared_ptr<CosDictionary>& fontDict)
{
    if (!fontDict) {
        return std::nullopt;
    }
    const auto* baseFont = cos.resolve(fontDict->get("BaseFont"))->as<CosName>();
    return baseFont != nullptr ? PdfStandardFont::tryFromName(baseFont->value()) : std::nullopt;
}

// The face a style asks for: its family and weight where it gives them, else the font's own (a
// sans face when the font names none); the slant stays the font's.
std::optional<PdfStandardFont> styledVariant(CosDocument& cos, const std::shared_ptr<CosDictionary>& fontDict, const PdfTextStyle& style)
{
    // None means the text stays in its own font, as when a style sets only the size.
    if (!style.family && !style.bold) {
        return std::nullopt;
    }
    const auto current = standardFaceOf(cos, fontDict);
    const PdfStandardFontFamily family = style.family ? *style.family : current ? current->family() : PdfStandardFontFamily::sans;
    const bool bold = style.bold ? *style.bold : current ? current->bold() : false;
    // A style that asks only for bold, applied to an italic standard face, gives the bold italic
    // of the same family.
    return PdfStandardFont::styled(family, bold, current ? current->italic() : false);
}

// The page, the font resources and the font in force while the walk goes.
struct ReplacementWalk {
    CosDocument& cos;
    std::shared_ptr<CosDictionary> fontResources;
    std::optional<std::string> fontName;
    std::shared_ptr<CosDictionary> fontDict;
    double size = 0;
    // Keyed by the optional name, so text shown before a usable font selection has an entry of its
    // own. Caching by name holds because fontResources stays the same dictionary for the whole
    // walk, and map nodes do not move, so returned references survive later insertions.
    std::map<std::optional<std::string>, SimpleFont> simpleFonts;
    // A null editor is stored as well, so a font that cannot be edited is tried just once.
    std::map<std::string, std::unique_ptr<detail::Type0RunEditor>> compositeEditors;

    const SimpleFont& simpleFont()
    {
        auto found = simpleFonts.find(fontName);
        if (found == simpleFonts.end()) {
            found = simpleFonts.emplace(fontName, SimpleFont::decode(cos, fontDict)).first;
        }
        return found->second;
    }

    // Needs fontName to be set. One editor serves all runs of a font, so the changes they make to
    // it gather there until replaceText commits them after the walk.
    detail::Type0RunEditor* compositeEditor()
    {
        auto found = compositeEditors.find(*fontName);
        if (found == compositeEditors.end()) {
            found = compositeEditors.emplace(*fontName, detail::Type0RunEditor::tryCreate(cos, fontDict)).first;
        }
        return found->second.get();
    }

    // Needs at least one operand, which replaceText checks before calling. A font whose name is
    // not found leaves fontDict null.
    void selectFont(const ContentOperation& operation)
    {
        const auto& operands = operation.operands();
        const auto* name = operands[0] ? operands[0]->as<CosName>() : nullptr;
        fontName = name ? std::optional<std::string>(name->value()) : std::nullopt;
        fontDict = fontName && fontResources ? cosCast<CosDictionary>(cos.resolve(fontResources->get(*fontName))) : nullptr;
        // With the size operand absent the previous size stays in force; an operand that is not a
        // number sets it to 0.
        if (operands.size() >= 2) {
            const auto* integer = operands[1] ? operands[1]->as<CosInteger>() : nullptr;
            const auto* real = operands[1] ? operands[1]->as<CosReal>() : nullptr;
            size = integer ? static_cast<double>(integer->value()) : real ? real->value() : 0.0;
        }
    }
};

// A ' or " operation with its string's occurrences replaced byte for byte in the simple font in
// force (no width is made up); none when nothing was replaced.
std::optional<ContentOperation> replacedInLineShow(const ContentOperation& operation, ReplacementWalk& walk, std::string_view find,
    std::string_view replacement, std::int64_t& count)
{
    // The ' operator takes only the string, while " takes word spacing and character spacing
    // before it.
    const std::size_t at = operation.operatorName() == "'" ? 0 : 2;
    const auto& operands = operation.operands();
    const auto* string = at < operands.size() && operands[at] ? operands[at]->as<CosString>() : nullptr;
    if (string == nullptr) {
        return std::nullopt;
    }
    const SimpleFont& font = walk.simpleFont();
    const auto encodedFind = font.encode(find);
    const auto encodedReplacement = font.encode(replacement);
    // Both texts must be expressible in the font's codes, or the operation is left as it is.
    if (!encodedFind || !encodedReplacement) {
        return std::nullopt;
    }
    const auto replaced = withOccurrencesReplaced(string->bytes(), *encodedFind, *encodedReplacement);
    if (!replaced) {
        return std::nullopt;
    }
    count += static_cast<std::int64_t>(occurrencesOf(string->bytes(), *encodedFind).size());
    // The operands are copied because the operation still belongs to the snapshot; the new string
    // keeps the hexadecimal or literal form of the old one.
    std::vector<CosObjectPtr> changed = operands;
    changed[at] = std::make_shared<CosString>(*replaced, string->isHex());
    return ContentOperation(operation.operatorName(), std::move(changed));
}

} // namespace

// Draws on page 0. The drawing is collected by the stamp's writer and reaches the page only after
// the callback returns, between a save and a restore, so its graphics state does not leak into
// content appended later.
void PdfEditor::stampPage(const std::function<void(PdfStamp&)>& draw)
{
    const auto page = document_->page(0);
    // The page gets its own resources before drawing starts, so the stamp is not handed a
    // dictionary that other pages refer to or inherit.
    PdfStamp stamp(PdfStamp::Key {}, *this, ownResources(*page));
    draw(stamp);
    Bytes bytes(kSave.begin(), kSave.end());
    const Bytes drawn = stamp.writer().takeBytes();
    bytes.insert(bytes.end(), drawn.begin(), drawn.end());
    bytes.insert(bytes.end(), kRestore.begin(), kRestore.end());
    appendContent(0, *page, bytes);
}

std::shared_ptr<CosDictionary> PdfEditor::ownResources(PdfPage& page)
{
    CosDictionary& dictionary = *page.dictionary();
    const CosObjectPtr stored = dictionary.get("Resources");
    // The entry is tested unresolved on purpose: only a dictionary stored directly in the page is
    // its own, while a reference may be shared.
    if (auto direct = cosCast<CosDictionary>(stored)) {
        return direct;
    }
    auto source = cosCast<CosDictionary>(document_->cos().resolve(stored));
    // No usable entry on the page itself leaves the resources the page object reports.
    if (!source) {
        source = page.resources();
    }
    // The copy is shallow: adding or replacing a key affects this page alone, but nested
    // dictionaries such as /Font are still shared. ownFontResources deals with that for fonts.
    auto own = std::make_shared<CosDictionary>(source->entries());
    dictionary.set("Resources", own);
    updater_.markChanged(page.dictionary());
    return own;
}

// Stores the bytes unfiltered, so Length is simply their count. The stream becomes a new object,
// and the caller has to refer to it from the page.
CosReference PdfEditor::addContentStream(ByteView bytes)
{
    auto streamDictionary = std::make_shared<CosDictionary>();
    streamDictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(bytes.size())));
    return updater_.addObject(std::make_shared<CosStream>(std::move(streamDictionary), Bytes(bytes.begin(), bytes.end())));
}

// On the first append, content A becomes the array [q A Q], and new streams follow it: [q A Q
// first], then [q A Q first second]. Appended content thus starts from the state the page began
// with, whatever A leaves set.
void PdfEditor::appendContent(std::int64_t pageIndex, PdfPage& page, ByteView bytes)
{
    CosDictionary& dictionary = *page.dictionary();
    // Insertion succeeds only the first time for a page dictionary, so the old content is wrapped
    // once however often content is appended.
    if (wrappedContent_.insert(page.dictionary()).second) {
        const CosObjectPtr contents = dictionary.get("Contents");
        const CosObjectPtr resolved = document_->cos().resolve(contents);
        auto wrapped = std::make_shared<CosArray>();
        // The save and restore are streams of their own, which leaves the existing content streams
        // untouched.
        wrapped->add(std::make_shared<CosReference>(addContentStream(byteView(kSave))));
        if (const auto* parts = resolved->as<CosArray>()) {
            for (const CosObjectPtr& part : *parts) {
                wrapped->add(part);
            }
        } else if (resolved->is<CosStream>()) {
            // The entry goes in as stored, not as resolved, so a reference to the stream stays a
            // reference.
            wrapped->add(contents);
        }
        wrapped->add(std::make_shared<CosReference>(addContentStream(byteView(kRestore))));
        dictionary.set("Contents", std::move(wrapped));
    }
    // Read back from the page because later calls skip the wrapping and depend on the array made
    // earlier. If something else has taken its place, appending stops with an error.
    auto contents = cosCast<CosArray>(document_->cos().resolve(dictionary.get("Contents")));
    if (!contents) {
        throw StateError("page content was replaced outside the editor");
    }
    contents->add(std::make_shared<CosReference>(addContentStream(bytes)));
    updater_.markChanged(page.dictionary());
    markContent(pageIndex);
}

void PdfEditor::setContent(PdfPage& page, ByteView bytes)
{
    page.dictionary()->set("Contents", std::make_shared<CosReference>(addContentStream(bytes)));
    updater_.markChanged(page.dictionary());
    // The new content is a single unwrapped stream. Forgetting the page makes the next
    // appendContent wrap it; otherwise that call would find no array and throw. Callers record the
    // impact themselves, as replaceText does.
    wrappedContent_.erase(page.dictionary());
}

// The content mark is also read back: replaceText uses it to tell that a snapshot of the page has
// gone stale.
void PdfEditor::markContent(std::int64_t pageIndex)
{
    impact_.appearance.add(pageIndex);
    impact_.content.add(pageIndex);
}

std::int64_t PdfEditor::replaceElementText(PdfPageElements& elements, const PdfContentElement& element, std::string_view find,
    std::string_view replacement, const std::optional<PdfTextStyle>& style)
{
    // The element is recognised by its address, so a copy, or an element of another snapshot, is
    // refused even when its values match. The index is compared with the size before it is used.
    if (element.kind != PdfElementKind::text || element.index >= elements.elements().size() || &elements.elements()[element.index] != &element) {
        throw ArgumentError("element", "is not a text element in this snapshot");
    }
    if (find.empty()) {
        throw ArgumentError("find", "is empty");
    }
    return replaceText(elements.pageIndex(), find, replacement, element.firstOperation, element.nextOperation, elements, style);
}

// Rebuilds the page's operation list, changing shown text only from firstOperation up to but not
// including nextOperation, and returns the number of replacements. Operations outside that span
// are copied, and the page is written only if something was replaced.
std::int64_t PdfEditor::replaceText(std::int64_t pageIndex, std::string_view find, std::string_view replacement, std::size_t firstOperation,
    std::size_t nextOperation, PdfPageElements& elements, const std::optional<PdfTextStyle>& style)
{
    const auto page = document_->page(pageIndex);
    // The snapshot no longer matches a page whose content this editor has rewritten.
    std::optional<PdfPageElements> fresh;
    if (impact_.content.contains(pageIndex)) {
        fresh.emplace(PdfPageElements::of(*document_, pageIndex));
    }
    PdfPageElements& snapshot = fresh ? *fresh : elements;
    CosDocument& cos = document_->cos();

    ReplacementWalk walk { cos, cosCast<CosDictionary>(cos.resolve(page->resources()->get("Font"))), {}, {}, 0.0, {}, {} };
    const bool restyle = style && !style->isEmpty();
    const std::vector<ContentOperation>& operations = snapshot.operations();
    std::vector<ContentOperation> output;
    output.reserve(operations.size());
    std::int64_t count = 0;
    const auto inElement = [&](std::size_t index) { return index >= firstOperation && index < nextOperation; };

    // The step is left out of the loop header because a run of show operations moves i past
    // several at once.
    for (std::size_t i = 0; i < operations.size();) {
        const ContentOperation& operation = operations[i];
        const std::string& name = operation.operatorName();
        // Font selections are followed over the whole page, since the font in force inside the
        // element may have been set before it. The operation itself is still copied at the end of
        // the loop.
        if (name == "Tf" && !operation.operands().empty()) {
            walk.selectFont(operation);
        } else if ((name == "'" || name == "\"") && inElement(i) && !isCompositeFont(cos, walk.fontDict)) {
            if (auto replaced = replacedInLineShow(operation, walk, find, replacement, count)) {
                output.push_back(std::move(*replaced));
                ++i;
                continue;
            }
        } else if ((name == "Tj" || name == "TJ") && inElement(i)) {
            std::vector<ContentOperation> run;
            // Neighbouring show operations are gathered so the rewriter sees them together;
            // stopping at nextOperation keeps text of the next element out of the run.
            while (i < operations.size() && i < nextOperation && (operations[i].operatorName() == "Tj" || operations[i].operatorName() == "TJ")) {
                run.push_back(operations[i]);
                ++i;
            }
            // Starts as the unchanged run with a count of 0, so a path that finds no editor or
            // cannot encode the replacement puts out what was there.
            detail::RunRewrite rewritten { run, 0 };
            if (isCompositeFont(cos, walk.fontDict)) {
                // Composite fonts draw with their own glyphs; a style does not apply to them.
                if (detail::Type0RunEditor* editor = walk.fontName ? walk.compositeEditor() : nullptr) {
                    rewritten = editor->rewriteRun(run, find, replacement);
                }
            } else if (restyle) {
                const SimpleFont& font = walk.simpleFont();
                const auto variant = styledVariant(cos, walk.fontDict, *style);
                // A new face is written with WinAnsiEncoding, so the replacement needs Latin-1
                // bytes; without one it must fit the codes of the current font.
                const auto encoded = variant ? latin1Bytes(replacement) : font.encode(replacement);
                if (encoded) {
                    const std::optional<std::string> fontName = walk.fontName;
                    const auto currentFace = standardFaceOf(cos, walk.fontDict);
                    // As a callback, this adds a font resource to the page only when the codec
                    // asks for the face. Name and face are captured by value, the rest by
                    // reference, so it must not outlive this block.
                    const auto supplyFace = [&, fontName, currentFace]() {
                        detail::StyledFace face { fontName, *encoded, 0.0 };
                        if (!variant) {
                            for (const std::uint8_t byte : *encoded) {
                                face.width += font.widthOf(byte);
                            }
                            return face;
                        }
                        // The current resource is reused when it already is the wanted standard
                        // face; otherwise one is found or added on the page.
                        if (!(currentFace && *currentFace == *variant && fontName)) {
                            face.resourceName = standardFontResource(*page, *variant);
                        }
                        for (const std::uint8_t byte : *encoded) {
                            face.width += variant->width(byte);
                        }
                        return face;
                    };
                    // A style without a size keeps the one the last font selection set.
                    const double newSize = style->fontSize ? *style->fontSize : walk.size;
                    detail::StyledRunCodec codec(font, [&font](std::int64_t code) { return font.widthOf(code); }, supplyFace, newSize, walk.size, fontName);
                    rewritten = detail::TextRunRewriter(codec).rewrite(run, find, replacement);
                }
            } else {
                const SimpleFont& font = walk.simpleFont();
                if (auto encoded = font.encode(replacement)) {
                    detail::SimpleRunCodec codec(font, std::move(*encoded));
                    rewritten = detail::TextRunRewriter(codec).rewrite(run, find, replacement);
                }
            }
            output.insert(output.end(), std::make_move_iterator(rewritten.operations.begin()), std::make_move_iterator(rewritten.operations.end()));
            count += rewritten.count;
            continue;
        }
        output.push_back(operation);
        ++i;
    }
    // Without a replacement the method leaves here, before the content stream, the snapshot or a
    // composite font is written.
    if (count <= 0) {
        return count;
    }
    for (auto& [fontName, editor] : walk.compositeEditors) {
        // Each changed composite font is written once, after all runs have been through its
        // editor.
        if (editor && editor->font().isDirty()) {
            editor->font().commitFontDict(cos, updater_);
        }
    }
    // The new list is stored only now, because the loop was still reading the old one. When a
    // fresh snapshot was taken, it is the one updated, and the caller's stays as it was.
    snapshot.operations() = std::move(output);
    setContent(*page, snapshot.serialize());
    markContent(pageIndex);
    return count;
}

std::shared_ptr<CosDictionary> PdfEditor::ownFontResources(PdfPage& page)
{
    // A direct /Font inside resources that were referenced or inherited is still the other pages'
    // dictionary after the shallow copy, so it is copied as well.
    const bool resourcesWereOwn = page.dictionary()->get("Resources") && page.dictionary()->get("Resources")->is<CosDictionary>();
    // The test above must come before this call: afterwards /Resources is a direct dictionary in
    // either case, and the sharing could no longer be seen.
    const auto resources = ownResources(page);
    const CosObjectPtr stored = resources->get("Font");
    if (auto direct = cosCast<CosDictionary>(stored); direct && resourcesWereOwn) {
        return direct;
    }
    const auto source = cosCast<CosDictionary>(document_->cos().resolve(stored));
    // A page without a usable font dictionary gets an empty one, so callers can add to the result
    // straight away.
    auto own = source ? std::make_shared<CosDictionary>(source->entries()) : std::make_shared<CosDictionary>();
    resources->set("Font", own);
    updater_.markChanged(page.dictionary());
    return own;
}

// Looks for an equal font first, so repeated use of a face on a page shares one entry, including
// one added by an earlier call.
std::string PdfEditor::standardFontResource(PdfPage& page, const PdfStandardFont& face)
{
    const auto fonts = ownFontResources(page);
    CosDocument& cos = document_->cos();
    for (const auto& [key, value] : *fonts) {
        const auto font = cosCast<CosDictionary>(cos.resolve(value));
        if (!font) {
            continue;
        }
        // BaseFont and Encoding as stored: a reference there is not the plain entry this code writes.
        const auto baseFont = font->getAs<CosName>("BaseFont");
        const auto encoding = font->getAs<CosName>("Encoding");
        const auto* subtype = cos.resolve(font->get("Subtype"))->as<CosName>();
        // The encoding has to match as well as the face, because callers write bytes meant for
        // WinAnsiEncoding.
        if (baseFont && baseFont->value() == face.baseFont() && encoding && encoding->value() == "WinAnsiEncoding" && subtype != nullptr
            && subtype->value() == "Type1") {
            return key;
        }
    }
    std::string name;
    // Takes the lowest free number: with StF1 and StF2 present the new name is StF3. Existing
    // names are not reused, as the page's content may refer to them.
    for (int number = 1;; ++number) {
        name = "StF" + std::to_string(number);
        if (!fonts->containsKey(name)) {
            break;
        }
    }
    auto font = std::make_shared<CosDictionary>();
    font->set("Type", std::make_shared<CosName>("Font"));
    font->set("Subtype", std::make_shared<CosName>("Type1"));
    font->set("BaseFont", std::make_shared<CosName>(std::string(face.baseFont())));
    font->set("Encoding", std::make_shared<CosName>("WinAnsiEncoding"));
    fonts->set(name, std::make_shared<CosReference>(updater_.addObject(std::move(font))));
    updater_.markChanged(page.dictionary());
    return name;
}

} // namespace pdf
