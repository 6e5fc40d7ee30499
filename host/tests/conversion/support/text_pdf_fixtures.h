#pragma once

// PDFs with text and pictures at known places, written by the engine's own writer (content
// writer, standard faces, document builder), for the text layer, the text-loss check, the font
// placements, the pictures and overlays of the Word conversion, and their benches.

#include <palvex_pdf/core/memory_pdf_document.h>

#include <pdf_cos/cos_document_builder.h>
#include <pdf_cos/cos_object.h>
#include <pdf_document/content_writer.h>
#include <pdf_document/pdf_rect.h>
#include <pdf_document/pdf_standard_font.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host::testing {

// A font resource: the name content selects it by and its /BaseFont. A standard face's name gets
// the face's widths, so lengths agree with any reader; other names are drawn with Helvetica's.
struct FixtureFont {
    std::string resource;
    std::string baseFont;
    // One bfchar entry of a /ToUnicode map ("<61> <D835DC00>"); none when empty.
    std::string toUnicode = {};
};

// An XObject resource: an image of 8-bit samples, or another subtype (a form drawing nothing).
struct FixtureXObject {
    std::string resource;
    int width = 1;
    int height = 1;
    // "DeviceRGB" (three bytes a pixel) or "DeviceGray" (one byte).
    std::string colorSpace = "DeviceRGB";
    pdf::Bytes samples = {};
    std::string subtype = "Image";
};

// A picture of one colour, 2 by 2 pixels.
inline FixtureXObject solidImage(std::string resource, std::uint32_t rgb)
{
    pdf::Bytes samples;
    for (int pixel = 0; pixel < 4; ++pixel) {
        samples.insert(samples.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
    }
    return {std::move(resource), 2, 2, "DeviceRGB", std::move(samples)};
}

struct FixturePdfPage {
    pdf::Bytes content;
    std::vector<FixtureFont> fonts;
    pdf::PdfRect mediaBox = {0, 0, 612, 792};
    std::optional<pdf::PdfRect> cropBox = std::nullopt;
    int rotate = 0;
    std::vector<FixtureXObject> xObjects = {};
};

// The twelve standard faces under their own resource names ("Helv", "HelvBold", ...).
inline std::vector<FixtureFont> standardFonts()
{
    std::vector<FixtureFont> fonts;
    for (const pdf::PdfStandardFont& face : pdf::PdfStandardFont::all()) {
        fonts.push_back({face.resourceName(), std::string(face.baseFont())});
    }
    return fonts;
}

inline std::shared_ptr<pdf::CosName> fixtureName(std::string value) { return std::make_shared<pdf::CosName>(std::move(value)); }
inline std::shared_ptr<pdf::CosInteger> fixtureInteger(std::int64_t value) { return std::make_shared<pdf::CosInteger>(value); }
inline std::shared_ptr<pdf::CosReference> fixtureReference(const pdf::CosReference& reference)
{
    return std::make_shared<pdf::CosReference>(reference);
}

inline pdf::CosObjectPtr fixtureNumbers(std::initializer_list<double> values)
{
    std::vector<pdf::CosObjectPtr> items;
    for (const double v : values) {
        items.push_back(std::make_shared<pdf::CosReal>(v));
    }
    return std::make_shared<pdf::CosArray>(std::move(items));
}

inline pdf::CosObjectPtr fixtureRect(const pdf::PdfRect& r) { return fixtureNumbers({r.left, r.bottom, r.right, r.top}); }

inline std::shared_ptr<pdf::CosDictionary> fixtureFontDictionary(const FixtureFont& font)
{
    pdf::PdfStandardFont face = pdf::PdfStandardFont::helvetica;
    for (const pdf::PdfStandardFont& f : pdf::PdfStandardFont::all()) {
        if (f.baseFont() == font.baseFont) {
            face = f;
        }
    }
    auto dictionary = std::make_shared<pdf::CosDictionary>();
    dictionary->set("Type", fixtureName("Font"));
    dictionary->set("Subtype", fixtureName("Type1"));
    dictionary->set("BaseFont", fixtureName(font.baseFont));
    dictionary->set("Encoding", fixtureName("WinAnsiEncoding"));
    dictionary->set("FirstChar", fixtureInteger(32));
    dictionary->set("LastChar", fixtureInteger(255));
    std::vector<pdf::CosObjectPtr> widths;
    for (const int w : face.widths()) {
        widths.push_back(fixtureInteger(w));
    }
    dictionary->set("Widths", std::make_shared<pdf::CosArray>(std::move(widths)));
    return dictionary;
}

inline std::shared_ptr<pdf::CosStream> fixtureStream(const pdf::Bytes& data)
{
    auto dictionary = std::make_shared<pdf::CosDictionary>();
    dictionary->set("Length", fixtureInteger(static_cast<std::int64_t>(data.size())));
    return std::make_shared<pdf::CosStream>(dictionary, data);
}

// A one-byte /ToUnicode CMap with one bfchar entry.
inline pdf::Bytes toUnicodeMap(const std::string& entries)
{
    const std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def "
                             "/CMapName /Adobe-Identity-UCS def /CMapType 2 def "
                             "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar\n" +
                             entries + "\nendbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
    return pdf::Bytes(text.begin(), text.end());
}

inline std::shared_ptr<pdf::CosStream> fixtureXObjectStream(const FixtureXObject& xObject)
{
    auto stream = fixtureStream(xObject.samples);
    const auto& dictionary = stream->dictionary();
    dictionary->set("Type", fixtureName("XObject"));
    dictionary->set("Subtype", fixtureName(xObject.subtype));
    if (xObject.subtype == "Image") {
        dictionary->set("Width", fixtureInteger(xObject.width));
        dictionary->set("Height", fixtureInteger(xObject.height));
        dictionary->set("ColorSpace", fixtureName(xObject.colorSpace));
        dictionary->set("BitsPerComponent", fixtureInteger(8));
    } else {
        dictionary->set("BBox", fixtureNumbers({0, 0, 1, 1}));
    }
    return stream;
}

inline pdf::Bytes fixturePdf(const std::vector<FixturePdfPage>& pages)
{
    pdf::CosDocumentBuilder builder;
    auto pagesNode = std::make_shared<pdf::CosDictionary>();
    const pdf::CosReference pagesRef = builder.add(pagesNode);
    std::vector<pdf::CosObjectPtr> kids;
    for (const FixturePdfPage& page : pages) {
        auto fonts = std::make_shared<pdf::CosDictionary>();
        for (const FixtureFont& font : page.fonts) {
            auto dictionary = fixtureFontDictionary(font);
            if (!font.toUnicode.empty()) {
                dictionary->set("ToUnicode", fixtureReference(builder.add(fixtureStream(toUnicodeMap(font.toUnicode)))));
            }
            fonts->set(font.resource, fixtureReference(builder.add(dictionary)));
        }
        auto resources = std::make_shared<pdf::CosDictionary>();
        resources->set("Font", fonts);
        if (!page.xObjects.empty()) {
            auto xObjects = std::make_shared<pdf::CosDictionary>();
            for (const FixtureXObject& xObject : page.xObjects) {
                xObjects->set(xObject.resource, fixtureReference(builder.add(fixtureXObjectStream(xObject))));
            }
            resources->set("XObject", xObjects);
        }
        const pdf::CosReference contents = builder.add(fixtureStream(page.content));
        auto leaf = std::make_shared<pdf::CosDictionary>();
        leaf->set("Type", fixtureName("Page"));
        leaf->set("Parent", fixtureReference(pagesRef));
        leaf->set("MediaBox", fixtureRect(page.mediaBox));
        if (page.cropBox) {
            leaf->set("CropBox", fixtureRect(*page.cropBox));
        }
        if (page.rotate != 0) {
            leaf->set("Rotate", fixtureInteger(page.rotate));
        }
        leaf->set("Resources", resources);
        leaf->set("Contents", fixtureReference(contents));
        kids.push_back(fixtureReference(builder.add(leaf)));
    }
    pagesNode->set("Type", fixtureName("Pages"));
    pagesNode->set("Count", fixtureInteger(static_cast<std::int64_t>(kids.size())));
    pagesNode->set("Kids", std::make_shared<pdf::CosArray>(std::move(kids)));
    auto catalog = std::make_shared<pdf::CosDictionary>();
    catalog->set("Type", fixtureName("Catalog"));
    catalog->set("Pages", fixtureReference(pagesRef));
    return builder.build(builder.add(catalog));
}

// Text shown at a baseline origin in one face, size and colour.
struct FixtureText {
    double x = 72;
    double y = 700;
    std::string text;
    double size = 12;
    pdf::PdfStandardFont face = pdf::PdfStandardFont::helvetica;
    std::uint32_t rgb = 0x000000;
};

inline pdf::Bytes contentShowing(const std::vector<FixtureText>& texts)
{
    pdf::ContentWriter writer;
    for (const FixtureText& t : texts) {
        writer.beginText();
        writer.fillColor(t.rgb);
        writer.font(t.face.resourceName(), t.size);
        writer.op("Td", {t.x, t.y});
        writer.showText(t.text);
        writer.endText();
    }
    return writer.takeBytes();
}

// A page of the standard faces showing the texts.
inline FixturePdfPage pageShowing(const std::vector<FixtureText>& texts)
{
    return {contentShowing(texts), standardFonts()};
}

// A Letter page that holds only a picture, as a scanner makes it: the texts printed on a page of
// their own, rendered at 180 dpi in gray.
inline FixturePdfPage scannedPage(const std::vector<FixtureText>& texts)
{
    const pdf::Bytes printed = fixturePdf({pageShowing(texts)});
    const app::MemoryPdfDocument rendering(QByteArrayView(reinterpret_cast<const char*>(printed.data()), qsizetype(printed.size())));
    const QImage scan = app::renderOnWhite(rendering.document(), 0, QSize(1530, 1980)).convertToFormat(QImage::Format_Grayscale8);
    pdf::Bytes samples;
    for (int y = 0; y < scan.height(); ++y) {
        samples.insert(samples.end(), scan.constScanLine(y), scan.constScanLine(y) + scan.width());
    }
    const std::string draw = "q 612 0 0 792 0 0 cm /Scan Do Q";
    FixturePdfPage page{pdf::Bytes(draw.begin(), draw.end()), {}};
    page.xObjects = {FixtureXObject{"Scan", scan.width(), scan.height(), "DeviceGray", std::move(samples)}};
    return page;
}

// Content written by hand (for operators the writer has no call for), as bytes.
inline pdf::Bytes rawContent(const std::string& text) { return pdf::Bytes(text.begin(), text.end()); }

// The bytes as a new file in the folder; its path (where nothing is when it could not be written).
inline QString writeFixture(const QDir& folder, const QString& name, const pdf::Bytes& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    return path;
}

} // namespace host::testing
