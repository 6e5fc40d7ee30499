/*
 * Turns finished page models into the bytes of a Word package. The whole input is checked against
 * fixed limits before any XML is written, so the later steps can rely on at least one page,
 * near-equal page sizes and finite numbers. The writer then produces the main document and, while
 * doing so, records which pages have a background and which fonts their visible text uses. The
 * relationships, the font table and the list of picture parts are derived from those records, so
 * the document has to be generated first and only once per writer. At the end all parts are handed
 * to the zip builder together.
 */
#include "palvex_pdf/conversion/pdf_word_layout.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/office_xml.h"
#include "palvex_pdf/core/word_drawing.h"
#include "palvex_pdf/core/zip_package.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace app {

namespace {

constexpr double kDocxMaxPageSide = 1584;
// The limits on pages, PNG bytes, lines, runs and characters apply to the whole document, not to
// one page.
constexpr std::size_t kDocxMaxPages = 256;
constexpr std::size_t kDocxMaxPngTotal = 268'435'456;
constexpr std::size_t kDocxMaxLines = 100'000;
constexpr std::size_t kDocxMaxRuns = 500'000;
constexpr qsizetype kDocxMaxCharacters = 8'388'608;
// Twice the largest page side. It is compared with the absolute value, so text may lie somewhat
// outside the page on any side.
constexpr double kDocxMaxCoordinate = 3168;

const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kRelNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kPackageRelNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString kPictureNs = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture");
const QString kShapeNs = QStringLiteral("http://schemas.microsoft.com/office/word/2010/wordprocessingShape");
const QString kXmlDeclaration = QString::fromUtf16(wordXmlDeclaration);

[[noreturn]] void refuseLayout(const char* message) { throw FormatException(QString::fromLatin1(message)); }

bool finite(double value) { return std::isfinite(value); }

// Packs the channels into one number and pads it to six digits, so red 0, green 0, blue 10 gives
// "00000A" and not "A". The alpha is left out here; runXml writes it as a separate element.
QString rgbHex(const pdf::PdfRgba& color)
{
    const unsigned value = (unsigned(color.red) << 16) | (unsigned(color.green) << 8) | unsigned(color.blue);
    return QStringLiteral("%1").arg(value, 6, 16, QLatin1Char('0')).toUpper();
}

// Chooses the family name written to Word. The comparison ignores case, spaces, "_" and "-", so
// "Rubik-Bold" becomes "rubikbold" and gives Arial, as does an empty name; other names keep their
// own spelling. The font table and the runs both go through this function, which keeps their names
// in step.
QString fontName(const QString& family)
{
    const QString name = legalXmlText(family).trimmed();
    QString key = name.toLower();
    key.remove(QLatin1Char('_')).remove(QLatin1Char('-'));
    key.erase(std::remove_if(key.begin(), key.end(), [](QChar c) { return c.isSpace(); }), key.end());
    if (name.isEmpty() || key == QLatin1String("rubik") || key == QLatin1String("rubikregular") || key == QLatin1String("rubikbold")) {
        return QStringLiteral("Arial");
    }
    return name;
}

// Uses the same two conditions under which runXml returns nothing, so a run counts as shown
// exactly when it produces XML.
bool runIsShown(const PdfWordLayoutRun& run) { return run.color.alpha > 0 && !legalXmlText(run.text).isEmpty(); }

// Looks only at the signature and the first chunk, without decoding the picture. The 33 bytes are
// the 8 of the signature plus a complete IHDR chunk: 4 for length, 4 for type, 13 of data and 4 of
// checksum.
void validatePng(const SecureBytes& png)
{
    static constexpr std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
    // The size test has to come first: it keeps the comparisons here and the reads up to byte 23
    // below inside the buffer.
    if (png.size() < 33 || !std::equal(std::begin(signature), std::end(signature), png.data())
        || !std::equal(png.data() + 12, png.data() + 16, "IHDR")) {
        refuseLayout("The Word background is not a PNG");
    }
    // PNG stores integers with the highest byte first, so the bytes 0, 0, 3, 32 mean 800.
    const auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8)
            | std::uint32_t(png[at + 3]);
    };
    const std::uint64_t width = bigEndian(16);
    const std::uint64_t height = bigEndian(20);
    // The area is limited as well as the sides: 15,000 by 1,666 is 24,990,000 pixels and passes,
    // while 15,000 by 1,667 is 25,005,000 and is refused.
    if (bigEndian(8) != 13 || width < 1 || width > 15'000 || height < 1 || height > 15'000 || width * height > 25'000'000) {
        refuseLayout("The Word background has invalid dimensions");
    }
}

// Throws at the first broken limit. The totals are compared inside the loops, so an oversized
// input is refused without walking through the rest of it.
void validateLayout(const std::vector<PdfWordLayoutPage>& pages)
{
    // An empty document is refused here because the size comparison below and the section
    // properties in document() both read pages.front().
    if (pages.empty() || pages.size() > kDocxMaxPages) {
        refuseLayout("The Word layout has an unsupported page count");
    }
    std::size_t pngTotal = 0;
    std::size_t lines = 0;
    std::size_t runs = 0;
    qsizetype characters = 0;
    for (const PdfWordLayoutPage& page : pages) {
        const auto validSide = [](double side) { return finite(side) && side > 0 && side <= kDocxMaxPageSide; };
        if (!validSide(page.width) || !validSide(page.height)) {
            refuseLayout("The Word layout has invalid page dimensions");
        }
        // One set of section properties, taken from the first page, serves the whole document, so
        // the other pages have to match it. Against a first width of 595, a width of 595.4 passes
        // and 595.5 is refused.
        if (!(std::abs(page.width - pages.front().width) < 0.5) || !(std::abs(page.height - pages.front().height) < 0.5)) {
            refuseLayout("The Word layout requires equal page sizes");
        }
        pngTotal += page.backgroundPng.size();
        if (pngTotal > kDocxMaxPngTotal) {
            refuseLayout("The Word background exceeds the memory limit");
        }
        if (!page.backgroundPng.empty()) {
            validatePng(page.backgroundPng);
        }
        // Lines that pageParagraph will later leave out as not visible count here too.
        lines += page.texts.size();
        if (lines > kDocxMaxLines) {
            refuseLayout("The Word layout has too many text boxes");
        }
        for (const PdfWordLayoutText& line : page.texts) {
            for (const double value : {line.bounds.left, line.bounds.bottom, line.bounds.right, line.bounds.top, line.baseline, line.x}) {
                if (!finite(value) || std::abs(value) > kDocxMaxCoordinate) {
                    refuseLayout("The Word layout has invalid text coordinates");
                }
            }
            runs += line.runs.size();
            if (runs > kDocxMaxRuns) {
                refuseLayout("The Word layout has too many text runs");
            }
            for (const PdfWordLayoutRun& run : line.runs) {
                // Only finiteness is required of the size. A value below 1 or above 200 still
                // passes, and textAnchor clamps it when it measures the box.
                if (!finite(run.fontSize)) {
                    refuseLayout("The Word layout has an invalid font size");
                }
                if (run.textScale < 1 || run.textScale > 600) {
                    refuseLayout("The Word layout has an invalid horizontal text scale");
                }
                // Counted in UTF-16 code units. The family name is included because runXml writes
                // it four times for each run, so long names enlarge the document just as text
                // does.
                characters += run.text.size() + run.fontFamily.size();
                if (characters > kDocxMaxCharacters) {
                    refuseLayout("The Word text exceeds the memory limit");
                }
            }
        }
    }
}

// Writes the package's parts, keeping the drawing counter and the sets the other parts need.
class DocxWriter {
public:
    // Keeps a reference to the pages, so they must outlive the writer.
    explicit DocxWriter(const std::vector<PdfWordLayoutPage>& pages) : pages_(pages) {}

    // Fills backgrounds_ and fonts_ as a side effect and advances the drawing counter. A second
    // call would list every background twice.
    QString document()
    {
        QString xml = kXmlDeclaration;
        // Marking w14 as ignorable lets a reader that does not know this extension skip the
        // transparency elements of runXml and still open the document.
        xml += QStringLiteral(R"(<w:document xmlns:w="%1" xmlns:r="%2" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="%3" xmlns:wps="%4" xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w14"><w:body>)")
                   .arg(kMainNs, kRelNs, kPictureNs, kShapeNs);
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            pageParagraph(xml, i);
        }
        const PdfWordLayoutPage& first = pages_.front();
        xml += wordSectionProperties(first.width, first.height) + QStringLiteral("</w:body></w:document>");
        return xml;
    }

    // Does not depend on the pages. One entry for the png extension covers all backgrounds, while
    // the three Word parts need entries of their own because the xml extension alone would make
    // them plain XML.
    [[nodiscard]] QString contentTypes() const
    {
        return kXmlDeclaration
            + QStringLiteral(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/fontTable.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"/><Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/></Types>)");
    }

    [[nodiscard]] QString packageRelationships() const
    {
        return kXmlDeclaration
            + QStringLiteral(R"(<Relationships xmlns="%1"><Relationship Id="rId1" Type="%2/officeDocument" Target="word/document.xml"/></Relationships>)")
                  .arg(kPackageRelNs, kRelNs);
    }

    // Needs the list that document() fills. The page number appears in both the id and the file
    // name, so page 3 gives rIdVelmoraImage3 and media/pdf-background-3.png. Targets are relative
    // to the word folder, and the file name has to match the part name used in
    // buildPdfWordLayoutDocx.
    [[nodiscard]] QString documentRelationships() const
    {
        QString xml = kXmlDeclaration + QStringLiteral(R"(<Relationships xmlns="%1">)").arg(kPackageRelNs);
        for (const std::size_t n : backgrounds_) {
            xml += QStringLiteral(R"(<Relationship Id="rIdVelmoraImage%1" Type="%2/image" Target="media/pdf-background-%1.png"/>)")
                       .arg(n)
                       .arg(kRelNs);
        }
        xml += QStringLiteral(R"(<Relationship Id="rIdVelmoraFonts" Type="%1/fontTable" Target="fontTable.xml"/><Relationship Id="rIdVelmoraSettings" Type="%1/settings" Target="settings.xml"/></Relationships>)")
                   .arg(kRelNs);
        return xml;
    }

    // Describes each used font so that Word can pick a similar one when it is not installed. The
    // class is judged by the start of the name: "Courier New" becomes "couriernew" and is fixed
    // pitch, and a name with no known start is treated like Arial.
    [[nodiscard]] QString fontTable() const
    {
        QString xml = kXmlDeclaration + QStringLiteral(R"(<w:fonts xmlns:w="%1">)").arg(kMainNs);
        for (const QString& name : fonts_) {
            // Reducing the name to lower-case letters and digits makes "Times New Roman" and
            // "Times-New-Roman" match the same prefix.
            QString key;
            for (const QChar c : name.toLower()) {
                if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
                    key.append(c);
                }
            }
            const auto startsWithAny = [&](std::initializer_list<const char*> prefixes) {
                return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return key.startsWith(QLatin1String(p)); });
            };
            QString alternative = QStringLiteral("Arial");
            QString family = QStringLiteral("swiss");
            QString pitch = QStringLiteral("variable");
            if (startsWithAny({"courier", "consolas", "monaco", "menlo"})) {
                alternative = QStringLiteral("Courier New");
                family = QStringLiteral("modern");
                pitch = QStringLiteral("fixed");
            } else if (startsWithAny({"times", "georgia", "garamond", "cambria", "baskerville", "palatino"})) {
                alternative = QStringLiteral("Times New Roman");
                family = QStringLiteral("roman");
            }
            // The four values go into a single arg call, which replaces all markers in one pass.
            // With chained calls, a font name containing "%2" would be changed by the next
            // replacement.
            xml += QStringLiteral(R"(<w:font w:name="%1"><w:altName w:val="%2"/><w:family w:val="%3"/><w:pitch w:val="%4"/></w:font>)")
                       .arg(xmlEscaped(name), alternative, family, pitch);
        }
        return xml + QStringLiteral("</w:fonts>");
    }

    // Without this setting Word would open the document in an older compatibility mode with
    // different layout rules.
    [[nodiscard]] QString settings() const
    {
        return kXmlDeclaration
            + QStringLiteral(R"(<w:settings xmlns:w="%1"><w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat></w:settings>)")
                  .arg(kMainNs);
    }

    // Page numbers (1-based) that have a background picture, in page order.
    [[nodiscard]] const std::vector<std::size_t>& backgrounds() const { return backgrounds_; }

private:
    // Puts everything on a page into one paragraph, with the picture first and then the lines in
    // their given order. Drawing numbers are handed out in that same order.
    void pageParagraph(QString& xml, std::size_t index)
    {
        const PdfWordLayoutPage& page = pages_[index];
        xml += wordPageParagraphStart(index > 0);
        if (!page.backgroundPng.empty()) {
            const std::size_t n = index + 1;
            backgrounds_.push_back(n);
            xml += QStringLiteral("<w:r><w:drawing>") + imageAnchor(page, n) + QStringLiteral("</w:drawing></w:r>");
        }
        for (const PdfWordLayoutText& line : page.texts) {
            // A line is left out when its bounds have no area, when it starts at or beyond the
            // right page edge, or when none of its runs is shown. On a page 612 wide, a line with
            // its left bound at 620 is skipped. It then takes no drawing number and adds no font.
            const bool shown = line.bounds.width() > 0 && line.bounds.height() > 0 && line.bounds.left < page.width
                && std::any_of(line.runs.begin(), line.runs.end(), runIsShown);
            if (!shown) {
                continue;
            }
            for (const PdfWordLayoutRun& run : line.runs) {
                if (runIsShown(run)) {
                    fonts_.insert(fontName(run.fontFamily));
                }
            }
            xml += QStringLiteral("<w:r><w:drawing>") + textAnchor(line, page) + QStringLiteral("</w:drawing></w:r>");
        }
        xml += QStringLiteral("</w:p>");
    }

    // Turns corner coordinates into left, top, width and height. The top is still measured upwards
    // from the bottom of the page, which is why the page height goes along.
    static QString anchor(bool behind, const pdf::PdfRect& rect, const QString& graphic, std::size_t number, const PdfWordLayoutPage& page)
    {
        return wordAnchor(WordDrawingBox{rect.left, rect.top, rect.right - rect.left, rect.top - rect.bottom}, page.height, number,
                          behind, graphic);
    }

    QString imageAnchor(const PdfWordLayoutPage& page, std::size_t n)
    {
        // The number is taken once and used twice, so the picture and the anchor around it carry
        // the same one.
        const std::size_t number = nextDrawing_++;
        const QString graphic = wordPictureGraphic(number, QStringLiteral("pdf-background-%1.png").arg(n), n, page.width, page.height);
        return anchor(true, pdf::PdfRect{0, 0, page.width, page.height}, graphic, number, page);
    }

    // Makes the box larger than the text, since Word's glyphs may be wider or taller than those in
    // the PDF. For size 10, bounds 100 by 8, x 72 and baseline 700 on a page 612 wide, the height
    // is max(12, 13.5) = 13.5, the width is 106 and the top is 709, so the box runs from 695.5 to
    // 709.
    QString textAnchor(const PdfWordLayoutText& line, const PdfWordLayoutPage& page)
    {
        // The largest size among the runs with some opacity sets the margins; fully transparent
        // runs are ignored because they are not written.
        double size = 1.0;
        for (const PdfWordLayoutRun& run : line.runs) {
            if (run.color.alpha > 0) {
                size = std::max(size, std::clamp(run.fontSize, 1.0, 200.0));
            }
        }
        const double height = std::max(line.bounds.height() + std::max(0.3 * size, 4.0), 1.35 * size);
        // The box ends at the right page edge at the latest. If x lies on or past that edge, the
        // room is zero or negative and the width becomes 1.
        const double width = std::max(1.0, std::min(page.width - line.x, line.bounds.width() + std::max(0.6 * size, 5.0)));
        const double upper = line.baseline + 0.9 * size;
        const pdf::PdfRect rect{line.x, upper - height, line.x + width, upper};
        QString runs;
        for (const PdfWordLayoutRun& run : line.runs) {
            runs += runXml(run);
        }
        const QString graphic = wordTextBoxGraphic(width, height, runs);
        return anchor(false, rect, graphic, nextDrawing_++, page);
    }

    // Returns an empty string for a run that would show nothing, so textAnchor can append every
    // result without testing it.
    static QString runXml(const PdfWordLayoutRun& run)
    {
        if (run.color.alpha == 0) {
            return {};
        }
        QString text = legalXmlText(run.text);
        // The pair has to be replaced before the single carriage return; otherwise "\r\n" would
        // turn into two line breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (text.isEmpty()) {
            return {};
        }
        const QString font = xmlEscaped(fontName(run.fontFamily));
        const QString size = QString::number(wordHalfPoints(run.fontSize));
        const QString color = rgbHex(run.color);
        QString xml = QStringLiteral(R"(<w:r><w:rPr><w:rFonts w:ascii="%1" w:hAnsi="%1" w:eastAsia="%1" w:cs="%1"/><w:sz w:val="%2"/><w:szCs w:val="%2"/><w:color w:val="%3"/>)")
                          .arg(font, size, color);
        if (run.textScale != 100) {
            xml += QStringLiteral(R"(<w:w w:val="%1"/>)").arg(run.textScale);
        }
        if (run.bold) {
            xml += QStringLiteral("<w:b/><w:bCs/>");
        }
        if (run.italic) {
            xml += QStringLiteral("<w:i/><w:iCs/>");
        }
        // An alpha of 0 has already returned above, so this covers 1 to 254. The scale runs to
        // 100,000: an alpha of 128 gives 127 * 100,000 / 255, rounded to 49,804.
        if (run.color.alpha < 255) {
            // w14:alpha is the transparency, so an alpha byte of 255 would be 0.
            const long long transparency = std::llround((255.0 - run.color.alpha) * 100'000.0 / 255.0);
            xml += QStringLiteral(R"(<w14:textFill><w14:solidFill><w14:srgbClr w14:val="%1"><w14:alpha w14:val="%2"/></w14:srgbClr></w14:solidFill></w14:textFill>)")
                       .arg(color)
                       .arg(transparency);
        }
        xml += QStringLiteral("</w:rPr>");
        // Word expects breaks and tabs as elements, not as characters inside the text. "a", tab,
        // "b", newline, "c" becomes the text a, a tab element, the text b, a break element and the
        // text c.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype l = 0; l < lines.size(); ++l) {
            if (l > 0) {
                xml += QStringLiteral("<w:br/>");
            }
            const QStringList segments = lines[l].split(QLatin1Char('\t'));
            for (qsizetype s = 0; s < segments.size(); ++s) {
                if (s > 0) {
                    xml += QStringLiteral("<w:tab/>");
                }
                // Without the preserve attribute, spaces at either end of a segment would be lost
                // and neighbouring runs would join up.
                xml += QStringLiteral(R"(<w:t xml:space="preserve">)") + xmlEscaped(segments[s]) + QStringLiteral("</w:t>");
            }
        }
        return xml + QStringLiteral("</w:r>");
    }

    const std::vector<PdfWordLayoutPage>& pages_;
    // Shared by pictures and text boxes, so no two drawings in the document have the same number.
    std::size_t nextDrawing_ = 1;
    std::vector<std::size_t> backgrounds_;
    // Sorted by UTF-16 code units, as QString compares.
    std::set<QString> fonts_;
};

} // namespace

// Validates, generates the XML parts and zips them. An exception from the validation leaves before
// anything has been generated.
SecureBytes buildPdfWordLayoutDocx(const std::vector<PdfWordLayoutPage>& pages)
{
    validateLayout(pages);
    DocxWriter writer(pages);
    // The document part comes first: it decides which backgrounds and fonts the others name.
    SecureBytes document(writer.document().toUtf8());
    // The parts below are given views of these arrays, so the arrays stay as named locals until
    // the package has been built.
    const QByteArray contentTypes = writer.contentTypes().toUtf8();
    const QByteArray packageRelationships = writer.packageRelationships().toUtf8();
    const QByteArray documentRelationships = writer.documentRelationships().toUtf8();
    const QByteArray fontTable = writer.fontTable().toUtf8();
    const QByteArray settings = writer.settings().toUtf8();

    std::vector<ZipPackagePart> parts;
    for (const std::size_t n : writer.backgrounds()) {
        // The recorded numbers start at 1, the vector at 0.
        const SecureBytes& png = pages[n - 1].backgroundPng;
        parts.push_back({QStringLiteral("word/media/pdf-background-%1.png").arg(n), png.view(), true});
    }
    parts.push_back({QStringLiteral("word/document.xml"), document.view(), false});
    // The names of the content types part and of the root relationships part are fixed by the
    // package format; a reader finds the document through them.
    const std::pair<const char*, const QByteArray*> xmlParts[] = {
        {"[Content_Types].xml", &contentTypes}, {"_rels/.rels", &packageRelationships},
        {"word/_rels/document.xml.rels", &documentRelationships}, {"word/fontTable.xml", &fontTable},
        {"word/settings.xml", &settings}};
    for (const auto& [name, bytes] : xmlParts) {
        parts.push_back({QString::fromLatin1(name), QByteArrayView(*bytes), false});
    }
    return buildZipPackage(parts, QStringLiteral("The Word package could not be written"));
}

} // namespace app
