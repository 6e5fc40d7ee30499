// The content edits of the editor: a page's own resources, and content streams appended to or
// replacing a page's content.
#include "pdf_document/pdf_editor.h"

#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_stamp.h"

namespace pdf {
namespace {

constexpr std::string_view kSave = "q\n";
constexpr std::string_view kRestore = "Q\n";

} // namespace

void PdfEditor::stampPage(const std::function<void(PdfStamp&)>& draw)
{
    const auto page = document_->page(0);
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
    if (auto direct = cosCast<CosDictionary>(stored)) {
        return direct;
    }
    auto source = cosCast<CosDictionary>(document_->cos().resolve(stored));
    if (!source) {
        source = page.resources();
    }
    auto own = std::make_shared<CosDictionary>(source->entries());
    dictionary.set("Resources", own);
    updater_.markChanged(page.dictionary());
    return own;
}

CosReference PdfEditor::addContentStream(ByteView bytes)
{
    auto streamDictionary = std::make_shared<CosDictionary>();
    streamDictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(bytes.size())));
    return updater_.addObject(std::make_shared<CosStream>(std::move(streamDictionary), Bytes(bytes.begin(), bytes.end())));
}

void PdfEditor::appendContent(std::int64_t pageIndex, PdfPage& page, ByteView bytes)
{
    CosDictionary& dictionary = *page.dictionary();
    if (wrappedContent_.insert(page.dictionary()).second) {
        const CosObjectPtr contents = dictionary.get("Contents");
        const CosObjectPtr resolved = document_->cos().resolve(contents);
        auto wrapped = std::make_shared<CosArray>();
        wrapped->add(std::make_shared<CosReference>(addContentStream(byteView(kSave))));
        if (const auto* parts = resolved->as<CosArray>()) {
            for (const CosObjectPtr& part : *parts) {
                wrapped->add(part);
            }
        } else if (resolved->is<CosStream>()) {
            wrapped->add(contents);
        }
        wrapped->add(std::make_shared<CosReference>(addContentStream(byteView(kRestore))));
        dictionary.set("Contents", std::move(wrapped));
    }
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
    wrappedContent_.erase(page.dictionary());
}

void PdfEditor::markContent(std::int64_t pageIndex)
{
    impact_.appearance.add(pageIndex);
    impact_.content.add(pageIndex);
}

} // namespace pdf
