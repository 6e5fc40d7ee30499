/*
 * Collects the files embedded in a document from two places: the catalog's EmbeddedFiles name tree
 * and the FileAttachment annotations of the pages. PdfAttachments::of walks both and hands each
 * file specification to embeddedFileOf, which reads names, stream and parameters. Results go into
 * two separate lists, so a file reachable both ways appears in each. Missing or mistyped entries
 * leave fields unset instead of failing, and dates go through parseDate.
 */
#include "pdf_document/pdf_attachments.h"

#include <charconv>

#include "name_tree.h"
#include "pdf_document/pdf_document.h"

namespace pdf {

namespace {

std::optional<std::string> attachmentText(CosDocument& cos, const CosObjectPtr& value)
{
    const auto* text = cos.resolve(value)->as<CosString>();
    return text != nullptr ? std::optional(text->text()) : std::nullopt;
}

std::optional<std::chrono::sys_seconds> attachmentDate(CosDocument& cos, const CosObjectPtr& value)
{
    const auto* text = cos.resolve(value)->as<CosString>();
    return text != nullptr ? PdfAttachments::parseDate(text->text()) : std::nullopt;
}

// Reads one file specification. The name is the key from the name tree, or none for a file found
// through an annotation.
PdfEmbeddedFile embeddedFileOf(CosDocument& cos, const CosDictionary& fileEntry, std::optional<std::string> name)
{
    PdfEmbeddedFile file;
    file.name = std::move(name);
    // /UF is the Unicode file name and wins over the older /F; the streams below are chosen in the
    // same order.
    file.fileName = attachmentText(cos, fileEntry.get("UF"));
    if (!file.fileName) {
        file.fileName = attachmentText(cos, fileEntry.get("F"));
    }
    file.description = attachmentText(cos, fileEntry.get("Desc"));
    if (const auto streams = cosCast<CosDictionary>(cos.resolve(fileEntry.get("EF")))) {
        file.stream = cosCast<CosStream>(cos.resolve(streams->get("UF")));
        if (!file.stream) {
            file.stream = cosCast<CosStream>(cos.resolve(streams->get("F")));
        }
    }
    // The type, size, dates and checksum all hang on the stream. Without one the entry is still
    // returned, with the names and description read so far.
    if (!file.stream) {
        return file;
    }
    const CosDictionary& dictionary = *file.stream->dictionary();
    if (const auto* subtype = cos.resolve(dictionary.get("Subtype"))->as<CosName>()) {
        file.subtype = subtype->value();
    }
    if (const auto parameters = cosCast<CosDictionary>(cos.resolve(dictionary.get("Params")))) {
        if (const auto* size = cos.resolve(parameters->get("Size"))->as<CosInteger>()) {
            // This is the size the file states; it is not compared with the stream's data.
            file.size = size->value();
        }
        file.creationDate = attachmentDate(cos, parameters->get("CreationDate"));
        file.modificationDate = attachmentDate(cos, parameters->get("ModDate"));
        if (const auto* checkSum = cos.resolve(parameters->get("CheckSum"))->as<CosString>()) {
            // A checksum is binary, so its bytes are taken without text decoding.
            file.checkSum = checkSum->bytes();
        }
    }
    return file;
}

// The number in text[position, position + length) (an optional sign, then digits), or none.
std::optional<int> dateNumberAt(std::string_view text, std::size_t position, std::size_t length)
{
    if (position + length > text.size()) {
        return std::nullopt;
    }
    std::string_view digits = text.substr(position, length);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses a number followed by other characters: 1x would otherwise count as 1.
    return error == std::errc {} && end == digits.data() + digits.size() ? std::optional(value) : std::nullopt;
}

} // namespace

PdfAttachments PdfAttachments::of(PdfDocument& document)
{
    CosDocument& cos = document.cos();
    PdfAttachments attachments;
    if (const auto names = cosCast<CosDictionary>(cos.resolve(document.catalog()->get("Names")))) {
        if (const auto tree = cosCast<CosDictionary>(cos.resolve(names->get("EmbeddedFiles")))) {
            detail::forEachNameTreeEntry(cos, tree, [&](const std::string& name, const CosObjectPtr& value) {
                if (const auto fileEntry = cosCast<CosDictionary>(cos.resolve(value))) {
                    attachments.files_.push_back(embeddedFileOf(cos, *fileEntry, name));
                }
            });
        }
    }
    for (const auto& page : document.pages()) {
        const auto annots = cosCast<CosArray>(cos.resolve(page->dictionary()->get("Annots")));
        if (!annots) {
            continue;
        }
        for (const auto& element : *annots) {
            const auto annotation = cosCast<CosDictionary>(cos.resolve(element));
            // An element that resolves to no dictionary gives a null subtype and is skipped like
            // any other kind of annotation.
            const auto* subtype = annotation ? cos.resolve(annotation->get("Subtype"))->as<CosName>() : nullptr;
            if (subtype == nullptr || subtype->value() != "FileAttachment") {
                continue;
            }
            if (const auto fileEntry = cosCast<CosDictionary>(cos.resolve(annotation->get("FS")))) {
                attachments.annotationFiles_.push_back(embeddedFileOf(cos, *fileEntry, std::nullopt));
            }
        }
    }
    return attachments;
}

// Reads a PDF date of the form D:YYYYMMDDHHmmSS with an optional offset and returns it in UTC.
// D:20240315120000+02'00' becomes 10:00 on 15 March 2024. Parts left out take their lowest value,
// so 2024 alone is midnight on 1 January.
std::optional<std::chrono::sys_seconds> PdfAttachments::parseDate(const std::string& value)
{
    std::string_view text = value;
    if (text.starts_with("D:")) {
        text.remove_prefix(2);
    }
    // Only a text too short for a year gives no date. From here on, parts that can't be read fall
    // back to a default, 1970 in the case of the year.
    if (text.size() < 4) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const int yearNumber = dateNumberAt(text, 0, 4).value_or(1970);
    // Out-of-range months and days carry over into the next year or month rather than failing.
    const year_month first = year { yearNumber } / January + months { dateNumberAt(text, 4, 2).value_or(1) - 1 };
    // Days are added to the first of the month, so 20240431 becomes 1 May 2024.
    sys_seconds time = sys_days { first / 1 } + days { dateNumberAt(text, 6, 2).value_or(1) - 1 }
        + hours { dateNumberAt(text, 8, 2).value_or(0) } + minutes { dateNumberAt(text, 10, 2).value_or(0) }
        + seconds { dateNumberAt(text, 12, 2).value_or(0) };
    // The sign stands at index 14, the hours at 15 and the minutes at 18, after the apostrophe at
    // 17. An offset cut short counts as zero for the part that is missing.
    if (text.size() > 14 && (text[14] == '+' || text[14] == '-')) {
        const int offsetHours = text.size() > 16 ? dateNumberAt(text, 15, 2).value_or(0) : 0;
        const int offsetMinutes = text.size() >= 20 ? dateNumberAt(text, 18, 2).value_or(0) : 0;
        const seconds offset = hours { offsetHours } + minutes { offsetMinutes };
        // A plus offset means local time is ahead of UTC, so it is subtracted.
        time += text[14] == '+' ? -offset : offset;
    }
    return time;
}

} // namespace pdf
