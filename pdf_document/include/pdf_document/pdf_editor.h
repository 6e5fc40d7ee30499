#pragma once

// The one editor over one opened document. Edits change loaded objects in place and record them
// (or add new ones) through one incremental updater; saving gives the opened bytes unchanged
// followed by one appended update section (ISO 32000-1, 7.5.6). A file is never rewritten here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_edit_impact.h"
#include "pdf_document/pdf_geometry.h"
#include "pdf_document/pdf_standard_font.h"
#include "pdf_document/pdf_text_box.h"
#include "pdf_document/pdf_text_style.h"

namespace pdf {

class PdfAnnotation;
class PdfEmbeddableImage;
class PdfEmbeddedFont;
class PdfPage;
class PdfPageElements;
class PdfStamp;
struct PdfContentElement;
struct PdfVectorSnapshot;

namespace detail {
struct PageLeaf;
class PageImporter;
} // namespace detail

struct PdfFreeTextOptions {
    // None: right for right-to-left text, else left.
    std::optional<PdfTextAlign> align {};
    // /T.
    std::optional<std::string> author {};
    // None: no frame.
    std::optional<std::uint32_t> borderColor {};
    PdfStandardFont font = PdfStandardFont::helvetica;
    double opacity = 1.0;
    bool underline = false;
};

class PdfEditor {
public:
    explicit PdfEditor(std::shared_ptr<PdfDocument> document);
    PdfEditor(const PdfEditor&) = delete;
    PdfEditor& operator=(const PdfEditor&) = delete;

    [[nodiscard]] PdfDocument& document() const { return *document_; }
    [[nodiscard]] CosIncrementalUpdater& updater() { return updater_; }
    [[nodiscard]] const PdfEditImpact& editImpact() const { return impact_; }
    // Open states of outline items created through this editor, by object number.
    [[nodiscard]] std::unordered_map<std::int64_t, bool>& outlineOpenStates() { return outlineOpenStates_; }

    // At least one object recorded.
    [[nodiscard]] bool hasChanges() const { return updater_.hasChanges(); }
    // The opened bytes followed by one update section with every object recorded so far; a section
    // is appended even when nothing was recorded. The editor stays usable.
    [[nodiscard]] Bytes save() const { return updater_.save(); }
    // The appended section alone: what `save` adds after the opened bytes. A caller writing a large
    // file writes the opened bytes and then this, without building the whole file in memory.
    [[nodiscard]] Bytes saveTail() const { return updater_.saveTail(); }
    // The bytes `save` returns, handed to `sink` in pieces as they are written.
    void saveTo(const CosByteSink& sink) const { updater_.saveTo(sink); }
    // A complete, smaller rewrite of what `save` gives (the edits included), or a copy of it when
    // nothing helped; the optimiser's refusals and failures pass unchanged.
    [[nodiscard]] PdfCompressionResult compress(const PdfCompressionOptions& options) const;

    // Turns a page by a multiple of 90 degrees (negative turns counter-clockwise): its own /Rotate
    // becomes the new rotation, also when that is 0, so an inherited value is overridden. The form
    // widgets on the page take the rotation (/MK /R) and are drawn again upright.
    void rotatePage(std::int64_t pageIndex, std::int64_t degrees);

    // Form appearances.
    // The document's form read afresh, or none.
    [[nodiscard]] std::shared_ptr<PdfAcroForm> acroForm();
    // Every UTF-16 code unit above 255 becomes a space: what a field font without an embedded
    // program can draw.
    [[nodiscard]] static std::string sanitizeFieldText(std::string_view text);
    // One "*" per code point.
    [[nodiscard]] static std::string maskedPasswordText(std::string_view text);
    // The first `maxLength` code points when the text is longer; unchanged without a maximum.
    [[nodiscard]] static std::string truncateToMaxLength(std::string_view text, std::optional<std::int64_t> maxLength);

    // Draws on top of the first page: the callback draws through the stamp, and what it drew is
    // appended to the page's content in a graphics state of its own, after the earlier content
    // (enclosed in q/Q once per editor). An error of the callback propagates before anything is
    // appended; what it stored stays recorded.
    void stampPage(const std::function<void(PdfStamp&)>& draw);

    // Replaces `find` by `replacement` inside one text element of the snapshot, in the page's own
    // content: in the element's own font where it can draw the replacement (a composite font with
    // glyphs of its own program, its widths and ToUnicode extended), or, with a style, at another
    // size or in a standard face; the text after each replacement keeps its place. The page gets
    // one new content stream holding the rewritten operations, which also replace the snapshot's.
    // Answers the number of places replaced; with 0 nothing changes. A snapshot taken before this
    // editor changed the page's content is read afresh. An element that is not a text element of
    // this very snapshot, or an empty `find`, is an ArgumentError.
    std::int64_t replaceElementText(PdfPageElements& elements, const PdfContentElement& element, std::string_view find,
        std::string_view replacement, const std::optional<PdfTextStyle>& style = std::nullopt);

    // Annotations with drawn appearances (unfiltered form XObjects whose /BBox is the /Rect), /F 4
    // and a fresh /NM, appended to the page's /Annots. Rectangles and points are in the page's
    // default user space; colours are 0xRRGGBB.

    // A text box. Text beyond Latin-1 switches the box to the Unicode form of the face; on a page
    // shown rotated the text reads upright.
    void addFreeText(std::int64_t pageIndex, const PdfRect& rect, std::string_view text, std::uint32_t color,
        double borderWidth, double fontSize, const PdfFreeTextOptions& options = {});
    // Smooth strokes through the points. No strokes, or an empty one, is an ArgumentError.
    void addInk(std::int64_t pageIndex, const std::vector<std::vector<PdfPoint>>& strokes);
    // A sticky note whose 20 × 20 icon has its top-left corner at (x, y).
    void addNote(std::int64_t pageIndex, std::string_view text, double x, double y);
    // One highlight over the rectangles (one per text line). No rectangles is an ArgumentError.
    void addHighlight(std::int64_t pageIndex, std::span<const PdfRect> rects, const std::optional<std::string>& contents = std::nullopt);
    // The image stretched over the rectangle.
    void addImageStamp(std::int64_t pageIndex, const PdfRect& rect, const PdfEmbeddableImage& image);

    // Changes to annotations already on a page: `pageIndex` is the page whose /Annots holds them.

    // Shifts /Rect and the point arrays (QuadPoints, L, Vertices, CL, InkList); appearances stay.
    void moveAnnotation(std::int64_t pageIndex, const PdfAnnotation& annotation, double dx, double dy);
    // Unlinks the annotations and their pop-ups from the page; the objects stay in the file.
    void removeAnnotation(std::int64_t pageIndex, const PdfAnnotation& annotation);
    void removeAnnotations(std::int64_t pageIndex, std::span<const std::shared_ptr<const PdfAnnotation>> annotations);
    // Sets /Contents, or removes it for the empty text; the appearance is not redrawn.
    void setAnnotationContents(std::int64_t pageIndex, const PdfAnnotation& annotation, std::string_view text);
    // Draws the normal appearances of the visible annotations into the page content and removes
    // those annotations. Annotations the filter rejects stay on the page as they are.
    void flattenAnnotations(std::int64_t pageIndex, const std::function<bool(const PdfAnnotation&)>& filter = {});

    // The region of the page with its content and the visible annotations over it.
    [[nodiscard]] PdfVectorSnapshot captureVectorSnapshot(std::int64_t pageIndex, const PdfRect& region);
    // The snapshot as a Stamp annotation scaled into the target; the object number of its form, or
    // -1 (nothing written) when the snapshot or the target has no area.
    std::int64_t pasteVectorSnapshot(std::int64_t pageIndex, const PdfRect& target, const PdfVectorSnapshot& snapshot);

    // Page structure. Both end with one flat Pages node holding every page; pages keep what they
    // inherited from the nodes dropped.

    // New page i is old page order[i]; `order` must be a permutation of the page indices.
    void reorderPages(const std::vector<std::int64_t>& order);
    // Appends copies of every page of another document, then its form fields, named destinations,
    // optional content, output intents and outline.
    void appendPagesFrom(PdfDocument& source);

private:
    friend class PdfStamp;
    // Lets the tests reach the outline steps the merge is built from.
    friend struct PdfEditorInternals;

    // The page as a leaf of a flat tree: inherited resources, boxes and rotation made its own.
    detail::PageLeaf materialize(PdfPage& page);
    std::vector<detail::PageLeaf> materializedLeaves();
    // The catalogue's Pages node becomes the one parent of the leaves, in their order.
    void rebuildPageTree(const std::vector<detail::PageLeaf>& leaves);
    CosReference pagesRootRef();

    // Document-level data of a source whose pages were just appended.
    void mergeImportedDocumentData(detail::PageImporter& importer, bool destinationHadNoPages);
    void mergeFormFields(detail::PageImporter& importer);
    void mergeNamedDestinations(detail::PageImporter& importer);
    void mergeOptionalContent(detail::PageImporter& importer);
    // Copies of the outline items below `sourceParent`, new objects linked under each other; the
    // references of the top ones, in order.
    std::vector<CosReference> importOutlineChildren(detail::PageImporter& importer, const CosDictionary& sourceParent,
        std::unordered_set<const CosDictionary*>& visited);

    // Outline editing.
    CosReference ensureOutlineRoot();
    std::shared_ptr<CosDictionary> outlineDict(const CosObjectPtr& item);
    // The item's children in chain order, each object number once.
    std::vector<CosReference> outlineChildren(const CosObjectPtr& item);
    // The children, in order, become the parent's complete chain.
    void relinkOutlineChildren(const CosReference& parent, const std::vector<CosReference>& children);
    // /Count throughout the outline below the root.
    void recountOutline(const CosReference& root);
    bool outlineIsOpen(const CosReference& item, const CosDictionary& dictionary) const;
    void stageOutline(const CosReference& item, const std::shared_ptr<CosDictionary>& dictionary);

    // Makes a change made in place in an annotation dictionary reach the update.
    void markAnnotationChanged(std::int64_t pageIndex, const std::shared_ptr<CosDictionary>& annotation);

    // Gives the annotation a name when it has none, stores the appearance as its /AP /N, stores the
    // annotation and appends it to the page's /Annots.
    CosReference addAnnotation(std::int64_t pageIndex, std::shared_ptr<CosDictionary> annotation, std::shared_ptr<CosStream> appearance);
    void linkAnnotation(std::int64_t pageIndex, const CosReference& reference);
    // The page's rotation, which free text, notes and image stamps counter.
    [[nodiscard]] int appearancePageRotation(std::int64_t pageIndex);
    [[nodiscard]] CosReference addObject(CosObjectPtr object) { return updater_.addObject(std::move(object)); }

    std::int64_t replaceText(std::int64_t pageIndex, std::string_view find, std::string_view replacement, std::size_t firstOperation,
        std::size_t nextOperation, PdfPageElements& elements, const std::optional<PdfTextStyle>& style);
    // The resource name of a WinAnsi Type1 entry of the face in the page's own fonts, added as the
    // first free "StF<n>" when there is none.
    std::string standardFontResource(PdfPage& page, const PdfStandardFont& face);
    // The page's own /Font dictionary, stored directly in its own resources; copied first when it
    // was referenced or could be shared with other pages.
    std::shared_ptr<CosDictionary> ownFontResources(PdfPage& page);

    // A /Resources dictionary stored directly in the page, copied from a referenced or inherited
    // one first, so that additions do not reach other pages.
    std::shared_ptr<CosDictionary> ownResources(PdfPage& page);
    // Encloses the page's content in q/Q once per editor, then appends one stream of `bytes`.
    void appendContent(std::int64_t pageIndex, PdfPage& page, ByteView bytes);
    // Replaces the page's content by one stream of `bytes`; the caller records the content change.
    void setContent(PdfPage& page, ByteView bytes);
    // A new unfiltered stream of `bytes`, stored through the updater.
    CosReference addContentStream(ByteView bytes);
    // Records the page as changed in what it shows and in its content.
    void markContent(std::int64_t pageIndex);
    // Draws the form field widgets of the page again so that they follow its rotation.
    void regenerateFormAppearancesOnPage(std::int64_t pageIndex);
    // Text and choice fields in every widget, lists with their selection, check boxes and radio
    // buttons with one appearance per state.
    void regenerateVariableText(const PdfFormField& field, const std::string& text);
    void regenerateListBox(const PdfFormField& field);
    void regenerateButtonStates(const PdfFormField& field, std::size_t index, const std::shared_ptr<CosDictionary>& widget);
    static void writeCombText(ContentWriter& writer, const PdfRect& box, const std::string& line, std::int64_t cells, PdfTextAlign align,
        std::optional<PdfFormTextVerticalAlignment> verticalAlignment, const PdfTextFont& font, double size,
        const std::function<void(ContentWriter&)>& colorStep, const std::function<void(ContentWriter&, const std::string&)>& show);
    // The display text of the option whose export value is the value, else the value.
    [[nodiscard]] static std::string choiceDisplay(const PdfFormField& field);
    // The widget's declared /MK /R, else its page's rotation (written into the widget).
    int prepareWidgetRotation(const PdfFormField& field, std::size_t index, CosDictionary& widget);
    // { name: the form's font of that name, else Helvetica }.
    std::shared_ptr<CosDictionary> fieldFontResources(const PdfFormField& field, const std::string& fontName);
    CosReference setNormalAppearance(CosDictionary& widget, std::shared_ptr<CosStream> appearance);
    // The drawing as the widget's normal appearance, with the field's font as its resource: the
    // embedded font written anew for the glyphs this widget drew, when there is one.
    void storeTextWidgetAppearance(const PdfFormField& field, const std::shared_ptr<CosDictionary>& widget, const ContentWriter& writer,
        double width, double height, const std::string& fontName, const PdfEmbeddedFont* embedded);
    // Records the first dictionary with a number of its own on the way up the /Parent chain; the
    // form or the catalogue when there is none.
    void stageFormDictionary(PdfAcroForm& form, const std::shared_ptr<CosDictionary>& dictionary);

    std::shared_ptr<PdfDocument> document_;
    CosIncrementalUpdater updater_;
    // Pages whose earlier content this editor has already enclosed in q/Q.
    std::unordered_set<std::shared_ptr<CosDictionary>> wrappedContent_;
    std::unordered_map<std::int64_t, bool> outlineOpenStates_;
    PdfEditImpact impact_;
};

} // namespace pdf
