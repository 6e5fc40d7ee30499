/*
 * Reads the words of each PDF page with their positions, rebuilds at most one table per page from
 * that geometry, and packs the tables into a spreadsheet package. convertWithPreview checks the
 * paths, opens the PDF, reads the pages one after another, then publishes, with each heavy step in
 * a background worker. The steps share one XlsxSource, which holds the PDF's bytes and the
 * document reading them in place. The XML builders depend on each other: part names, relationship
 * ids and style indices in one must match those in another.
 */
#include "palvex_pdf/conversion/pdf_to_xlsx.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/office_xml.h"
#include "palvex_pdf/core/zip_package.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_text_page.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace app {

namespace {

// Largest drop in points, inclusive, from the last accepted line to a lone cell that continues it.
constexpr double kContinuationGap = 17.0;
// Largest distance in points, inclusive, between a cell's edge and its column's matching edge.
constexpr double kAnchorDistance = 25.0;

const QString kXlsxExists = QString::fromUtf16(PdfToXlsxConverter::outputExistsMessage);

// Neighbouring words of one line joined by spaces, spanning from the first word's left edge to the
// furthest right edge among them.
struct XlsxCell {
    QString text;
    double left = 0;
    double right = 0;
};

// Words at about the same height. `y` is the centre of the first word put in and does not move as
// others join.
struct XlsxLine {
    double y = 0;
    std::vector<PdfXlsxWord> words;
};

std::vector<XlsxCell> xlsxCellsInLine(std::vector<PdfXlsxWord> words)
{
    // The words arrive ordered by height on the page before left edge, so slightly uneven
    // baselines can leave them out of reading order.
    std::stable_sort(words.begin(), words.end(), [](const PdfXlsxWord& a, const PdfXlsxWord& b) { return a.left < b.left; });
    std::vector<XlsxCell> cells;
    for (const PdfXlsxWord& word : words) {
        // The infinite gap makes the first word open a cell, so `cells.back()` is not touched
        // while the list is empty.
        const double gap = cells.empty() ? std::numeric_limits<double>::infinity() : word.left - cells.back().right;
        if (gap <= std::max(1.2 * word.height, 7.0)) {
            cells.back().text += QLatin1Char(' ') + word.text;
            // A word lying inside the cell's span must not pull the right edge back, or the next
            // gap would be measured too wide.
            cells.back().right = std::max(cells.back().right, word.right);
        } else {
            cells.push_back({word.text, word.left, word.right});
        }
    }
    return cells;
}

struct XlsxAnchor {
    std::size_t column = 0;
    double distance = 0;
};

// Takes the smaller of the left-edge and right-edge distances, so columns aligned to either side
// match. Against an anchor spanning 100 to 150, a cell from 130 to 150 is 30 off on the left but 0
// on the right, giving 0. A tie keeps the earlier column; no anchors gives an infinite distance,
// which callers must test before using the column.
XlsxAnchor nearestXlsxAnchor(const std::vector<XlsxCell>& anchors, const XlsxCell& cell)
{
    XlsxAnchor nearest{0, std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const double distance = std::min(std::abs(anchors[i].left - cell.left), std::abs(anchors[i].right - cell.right));
        if (distance < nearest.distance) {
            nearest = {i, distance};
        }
    }
    return nearest;
}

// A number's text as the sheet writes it: plain digits for an integer, the shortest form that
// reads back to the same value for a real, with ".0" when that form is whole.
QString xlsxNumberText(const PdfXlsxValue& value)
{
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return QString::number(*integer);
    }
    // Throws std::bad_variant_access for a text or an empty slot, so callers rule those out first.
    const double real = std::get<double>(value);
    std::array<char, 32> buffer{};
    const auto [end, status] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), real);
    QString text = QString::fromLatin1(buffer.data(), status == std::errc() ? end - buffer.data() : 0);
    // The exponent test matters for whole values too: 100000.0 comes out as "1e+05", and adding
    // ".0" there would spoil the number. A plain "3" becomes "3.0".
    if (std::isfinite(real) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QLatin1String(".0");
    }
    return text;
}

// Gives a slot's present content as text so that a continuation line can be appended, whatever
// type the slot holds.
QString xlsxSlotText(const PdfXlsxValue& value)
{
    if (std::holds_alternative<std::monostate>(value)) {
        return {};
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return *text;
    }
    return xlsxNumberText(value);
}

// Bijective base 26: 1 is A, 26 Z, 27 AA.
QString xlsxColumnName(std::size_t column)
{
    QString name;
    // Subtracting 1 first maps each digit to 0 to 25, as this numbering has no zero. For 28, 27 %
    // 26 gives B and 27 / 26 leaves 1, which gives A in front: AB. Column 0 gives an empty name.
    for (std::size_t n = column; n > 0; n = (n - 1) / 26) {
        name.prepend(QChar(u'A' + static_cast<char16_t>((n - 1) % 26)));
    }
    return name;
}

const QString kXlsxXmlDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
const QString kXlsxMainNamespace = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
// Serves both as the namespace of the `r:` prefix and as the stem of the relationship types, which
// append "/worksheet", "/styles" or "/officeDocument".
const QString kXlsxRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// Needs at least one row, all rows equally wide, and at least two columns, since the second `col`
// element runs from 2 to the column count. Tables from regularTable meet this.
QString xlsxSheetXml(const PdfXlsxTable& table)
{
    const std::size_t columns = table.front().size();
    QString xml = kXlsxXmlDeclaration + QStringLiteral("<worksheet xmlns=\"") + kXlsxMainNamespace + QStringLiteral("\"><dimension ref=\"A1:") +
                  xlsxColumnName(columns) + QString::number(table.size()) +
                  QStringLiteral("\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"17\"/>"
                                 "<cols><col min=\"1\" max=\"1\" width=\"26\" customWidth=\"1\"/><col min=\"2\" max=\"") +
                  QString::number(columns) + QStringLiteral("\" width=\"15\" customWidth=\"1\"/></cols><sheetData>");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::vector<PdfXlsxValue>& row = table[i];
        // The tallest text sets the row's height: two line breaks make 3 lines and a height of 51.
        // Rows of one line keep the default of 17.
        qsizetype lines = 1;
        for (const PdfXlsxValue& value : row) {
            if (const auto* text = std::get_if<QString>(&value)) {
                lines = std::max(lines, text->count(QLatin1Char('\n')) + 1);
            }
        }
        const QString number = QString::number(i + 1);
        xml += QStringLiteral("<row r=\"") + number + QLatin1Char('"');
        if (lines > 1) {
            xml += QStringLiteral(" ht=\"") + QString::number(17 * lines) + QStringLiteral("\" customHeight=\"1\"");
        }
        xml += QLatin1Char('>');
        for (std::size_t j = 0; j < row.size(); ++j) {
            const PdfXlsxValue& value = row[j];
            // An empty slot can be left out because each written cell carries its own reference,
            // so later cells keep their columns.
            if (std::holds_alternative<std::monostate>(value)) {
                continue;
            }
            const auto* text = std::get_if<QString>(&value);
            xml += QStringLiteral("<c r=\"") + xlsxColumnName(j + 1) + number + QLatin1Char('"');
            // The numbers are positions in `cellXfs` of xlsxStylesXml: 1 is bold, 2 wraps text.
            // The cell's start tag is still open here so that this attribute can be added.
            if (i == 0) {
                xml += QStringLiteral(" s=\"1\"");
            } else if (text != nullptr && text->contains(QLatin1Char('\n'))) {
                xml += QStringLiteral(" s=\"2\"");
            }
            if (text != nullptr) {
                // Inline strings keep the text in the sheet itself, so the package needs no shared
                // strings part. Escaping is needed because the text comes from the PDF.
                xml += QStringLiteral(" t=\"inlineStr\"><is><t xml:space=\"preserve\">") + xmlEscaped(*text) + QStringLiteral("</t></is></c>");
            } else {
                xml += QStringLiteral("><v>") + xlsxNumberText(value) + QStringLiteral("</v></c>");
            }
        }
        xml += QStringLiteral("</row>");
    }
    return xml + QStringLiteral("</sheetData></worksheet>");
}

// Declares sheets 1 to `sheets`; the names must equal the part names that workbook() gives them.
QString xlsxContentTypesXml(std::size_t sheets)
{
    QString xml = kXlsxXmlDeclaration +
                  QStringLiteral("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                 "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                                 "<Override PartName=\"/xl/workbook.xml\" "
                                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    for (std::size_t k = 1; k <= sheets; ++k) {
        xml += QStringLiteral("<Override PartName=\"/xl/worksheets/sheet") + QString::number(k) +
               QStringLiteral(".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
    }
    return xml + QStringLiteral("<Override PartName=\"/xl/styles.xml\" "
                                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>");
}

QString xlsxPackageRelationshipsXml()
{
    return kXlsxXmlDeclaration + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                            "<Relationship Id=\"rId1\" Type=\"") +
           kXlsxRelationships + QStringLiteral("/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
}

// The visible name uses the page number, while the ids use the position in the list. Tables from
// pages 2 and 5 become "Página 2" with rId1 and "Página 5" with rId2.
QString xlsxWorkbookXml(const std::vector<PdfXlsxPageTable>& tables)
{
    QString xml = kXlsxXmlDeclaration + QStringLiteral("<workbook xmlns=\"") + kXlsxMainNamespace + QStringLiteral("\" xmlns:r=\"") + kXlsxRelationships +
                  QStringLiteral("\"><sheets>");
    for (std::size_t k = 1; k <= tables.size(); ++k) {
        xml += QStringLiteral("<sheet name=\"") + xmlEscaped(QStringLiteral("Página ") + QString::number(tables[k - 1].pageNumber)) +
               QStringLiteral("\" sheetId=\"") + QString::number(k) + QStringLiteral("\" r:id=\"rId") + QString::number(k) +
               QStringLiteral("\"/>");
    }
    return xml + QStringLiteral("</sheets></workbook>");
}

// Sheet k must have id rId k, as xlsxWorkbookXml refers to it that way. The styles take the next
// free number, so two sheets leave rId3 for them.
QString xlsxWorkbookRelationshipsXml(std::size_t sheets)
{
    QString xml = kXlsxXmlDeclaration + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (std::size_t k = 1; k <= sheets; ++k) {
        xml += QStringLiteral("<Relationship Id=\"rId") + QString::number(k) + QStringLiteral("\" Type=\"") + kXlsxRelationships +
               QStringLiteral("/worksheet\" Target=\"worksheets/sheet") + QString::number(k) + QStringLiteral(".xml\"/>");
    }
    return xml + QStringLiteral("<Relationship Id=\"rId") + QString::number(sheets + 1) + QStringLiteral("\" Type=\"") + kXlsxRelationships +
           QStringLiteral("/styles\" Target=\"styles.xml\"/></Relationships>");
}

// The order of the `cellXfs` entries is a contract with xlsxSheetXml: 0 plain, 1 bold, 2 wrapped.
// Add new formats at the end and raise the count, or existing cells change their look.
QString xlsxStylesXml()
{
    return kXlsxXmlDeclaration + QStringLiteral("<styleSheet xmlns=\"") + kXlsxMainNamespace +
           QStringLiteral("\"><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Aptos\"/></font>"
                          "<font><b/><sz val=\"11\"/><name val=\"Aptos\"/></font></fonts>"
                          "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                          "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                          "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                          "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                          "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
                          "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\"><alignment wrapText=\"1\"/></xf></cellXfs>"
                          "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>");
}

// What one page gives: whether it shows any text, and its table.
struct XlsxPageReading {
    // Separates a PDF without text from one whose text forms no table when the conversion finds
    // nothing.
    bool hasText = false;
    std::optional<PdfXlsxTable> table;
};

// Held through a shared pointer that the coroutine hands to each background step, so one opened
// document serves all pages.
struct XlsxSource {
    SecureBytes bytes;
    // Declared after the bytes it reads in place, so it goes first.
    std::shared_ptr<pdf::PdfDocument> document;
    std::int64_t pageCount = 0;
};

// Fills the source in a background worker. The page count is set last, once the document has
// opened.
void openXlsxSource(const std::shared_ptr<XlsxSource>& source, const QString& path)
{
    QFile file(path);
    // Any failure to open, not just absence, is reported as a missing PDF.
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("No se encuentra el PDF"), path, ENOENT);
    }
    QByteArray raw = file.readAll();
    source->bytes = SecureBytes(QByteArrayView(raw));
    // Clears the ordinary buffer once its content is held in `source->bytes`.
    SecureBytes::wipe(raw);
    // The empty owner pointer means the document does not keep the bytes alive: `source->bytes`
    // must be neither replaced nor released while the document exists.
    source->document = pdf::PdfDocument::open(pdf::CosBytes(std::shared_ptr<const void>(), source->bytes.span()));
    source->pageCount = source->document->pageCount();
}

XlsxPageReading readXlsxPage(const std::shared_ptr<XlsxSource>& source, std::int64_t index)
{
    const pdf::PdfTextPage page = pdf::PdfTextPage::of(*source->document, index);
    XlsxPageReading reading;
    // Tests the whole page text rather than the words, so a page with nothing but vertical text
    // still counts as having text.
    reading.hasText = !QString::fromStdString(page.text()).trimmed().isEmpty();
    reading.table = PdfToXlsxConverter::regularTable(PdfToXlsxConverter::wordsOf(page));
    return reading;
}

// Packing and writing share one background step, so the package bytes live just until the file is
// published.
QString publishWorkbook(const std::vector<PdfXlsxPageTable>& tables, const QString& output)
{
    const SecureBytes bytes = PdfToXlsxConverter::workbook(tables);
    return PdfOutputFile::publishNew(output, bytes.view(), kXlsxExists);
}

} // namespace

std::vector<PdfXlsxWord> PdfToXlsxConverter::wordsOf(const pdf::PdfTextPage& page)
{
    std::vector<PdfXlsxWord> words;
    for (const pdf::PdfTextFragment& fragment : page.fragments()) {
        const pdf::PdfRect& box = fragment.bounds;
        // The sizes are tested as "not greater than zero" so that a NaN measure is dropped as well
        // as an empty or inverted box.
        if (fragment.direction == pdf::PdfTextFlow::vertical || !(box.right - box.left > 0) || !(box.top - box.bottom > 0)) {
            continue;
        }
        const QString text = QString::fromStdString(page.text(fragment.start, fragment.length)).trimmed();
        if (!text.isEmpty()) {
            // The last two values are the vertical centre and the height: a box from 100 to 110
            // gives 105 and 10.
            words.push_back({text, box.left, box.right, (box.top + box.bottom) / 2, box.top - box.bottom});
        }
    }
    return words;
}

// Groups the words into lines, cuts the lines into cells, and takes the first line with the most
// cells as the model for the columns. Reading goes down from there until a line does not fit; what
// lies above the model line or below the break is left out.
std::optional<PdfXlsxTable> PdfToXlsxConverter::regularTable(std::vector<PdfXlsxWord> words)
{
    // With y pointing upwards, the larger centre comes first, giving top to bottom. The grouping
    // below relies on this, as it compares each word with the latest line alone.
    std::stable_sort(words.begin(), words.end(), [](const PdfXlsxWord& a, const PdfXlsxWord& b) {
        return a.centreY != b.centreY ? a.centreY > b.centreY : a.left < b.left;
    });
    std::vector<XlsxLine> lines;
    for (PdfXlsxWord& word : words) {
        // The tolerance is 0.45 of the word's height but at least 4 points. Measuring from the
        // line's first word stops drift: for words 8 high at 700, 697 and 694, the second joins
        // but the third, 6 away, starts a new line.
        if (!lines.empty() && std::abs(lines.back().y - word.centreY) <= std::max(0.45 * word.height, 4.0)) {
            lines.back().words.push_back(std::move(word));
        } else {
            lines.push_back({word.centreY, {std::move(word)}});
        }
    }
    std::vector<std::vector<XlsxCell>> cells;
    std::size_t widest = 0;
    for (XlsxLine& line : lines) {
        cells.push_back(xlsxCellsInLine(std::move(line.words)));
        widest = std::max(widest, cells.back().size());
    }
    // Also covers a page without words, where the widest count stays 0.
    if (widest <= 1) {
        return std::nullopt;
    }
    // The search finds a line whenever it is reached, as `widest` was taken from these same cells.
    // With lines of 1, 3, 4 and 4 cells, the table starts at the third.
    const std::size_t anchorLine = static_cast<std::size_t>(
        std::find_if(cells.begin(), cells.end(), [&](const std::vector<XlsxCell>& c) { return c.size() == widest; }) - cells.begin());
    const std::vector<XlsxCell>& anchors = cells[anchorLine];
    PdfXlsxTable rows;
    std::optional<double> previousY;
    for (std::size_t i = anchorLine; i < lines.size(); ++i) {
        const std::vector<XlsxCell>& line = cells[i];
        const double y = lines[i].y;
        // A lone cell may be wrapped text of the row above. Updating `previousY` on each match
        // lets several wrapped lines chain, each within 17 points of the one before, even if the
        // last is further from the row's start.
        if (line.size() == 1 && !rows.empty() && previousY) {
            const XlsxAnchor anchor = nearestXlsxAnchor(anchors, line.front());
            if (*previousY - y <= kContinuationGap && anchor.distance <= kAnchorDistance) {
                PdfXlsxValue& slot = rows.back()[anchor.column];
                // The slot becomes text even if it held a number: 12 followed by "kg" gives "12",
                // a line break and "kg". Trimming removes the leading break when the slot was
                // empty.
                slot = (xlsxSlotText(slot) + QLatin1Char('\n') + line.front().text).trimmed();
                previousY = y;
                continue;
            }
        }
        // A lone cell that continues nothing, such as a note under the table, ends it.
        if (line.size() < 2) {
            break;
        }
        // Sized by the anchors, so every row has the same width and columns without a cell stay
        // empty.
        std::vector<PdfXlsxValue> row(anchors.size());
        bool regular = true;
        for (const XlsxCell& cell : line) {
            const XlsxAnchor anchor = nearestXlsxAnchor(anchors, cell);
            // Two cells claiming one column, or one too far from every column, make the line
            // irregular. The occupied test works because typedValue returns at least a text, not
            // an empty slot.
            if (anchor.distance > kAnchorDistance || !std::holds_alternative<std::monostate>(row[anchor.column])) {
                regular = false;
                break;
            }
            row[anchor.column] = typedValue(cell.text);
        }
        // Ends the table rather than skipping the line, and the partly filled row is dropped.
        if (!regular) {
            break;
        }
        rows.push_back(std::move(row));
        previousY = y;
    }
    // Wrapped lines extend a row without adding one, so they do not count towards the two.
    if (rows.size() < 2) {
        return std::nullopt;
    }
    return rows;
}

// "1,5" becomes the real 1.5 and "42" an integer. "007" stays text and keeps its zeros; "1.234,50"
// has two separators and stays text as well.
PdfXlsxValue PdfToXlsxConverter::typedValue(const QString& text)
{
    // Digits are ASCII digits only: other scripts' digits stay text.
    static const QRegularExpression number(QStringLiteral("^-?(?:0|[1-9][0-9]*)(?:[.,][0-9]+)?$"));
    static const QRegularExpression leadingZero(QStringLiteral("^-?0[0-9]"));
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch() || leadingZero.match(trimmed).hasMatch()) {
        return trimmed;
    }
    QString plain = trimmed;
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    if (!plain.contains(QLatin1Char('.'))) {
        const qint64 integer = plain.toLongLong(&ok);
        // An integer too long for 64 bits keeps its digits as text rather than losing them.
        return ok ? PdfXlsxValue(std::int64_t{integer}) : PdfXlsxValue(trimmed);
    }
    const double real = plain.toDouble(&ok);
    // A value beyond the range of a double falls back to the trimmed original, not to `plain`, so
    // a decimal comma is kept.
    return ok && std::isfinite(real) ? PdfXlsxValue(real) : PdfXlsxValue(trimmed);
}

// The position in `tables` numbers each sheet in the part names, content types and relationships
// alike, so all the builders must get the same list. Callers should pass at least one table, as a
// workbook needs a sheet.
SecureBytes PdfToXlsxConverter::workbook(const std::vector<PdfXlsxPageTable>& tables)
{
    std::vector<QByteArray> sheets;
    for (const PdfXlsxPageTable& table : tables) {
        sheets.push_back(xlsxSheetXml(table.table).toUtf8());
    }
    const QByteArray contentTypes = xlsxContentTypesXml(tables.size()).toUtf8();
    const QByteArray packageRelationships = xlsxPackageRelationshipsXml().toUtf8();
    const QByteArray workbookPart = xlsxWorkbookXml(tables).toUtf8();
    const QByteArray workbookRelationships = xlsxWorkbookRelationshipsXml(tables.size()).toUtf8();
    const QByteArray styles = xlsxStylesXml().toUtf8();
    // The parts hold views into the arrays above, which must stay alive and unchanged until
    // buildZipPackage returns.
    std::vector<ZipPackagePart> parts;
    for (std::size_t k = 0; k < sheets.size(); ++k) {
        parts.push_back({QStringLiteral("xl/worksheets/sheet%1.xml").arg(k + 1), QByteArrayView(sheets[k]), false});
    }
    parts.push_back({QStringLiteral("[Content_Types].xml"), QByteArrayView(contentTypes), false});
    parts.push_back({QStringLiteral("_rels/.rels"), QByteArrayView(packageRelationships), false});
    parts.push_back({QStringLiteral("xl/workbook.xml"), QByteArrayView(workbookPart), false});
    parts.push_back({QStringLiteral("xl/_rels/workbook.xml.rels"), QByteArrayView(workbookRelationships), false});
    parts.push_back({QStringLiteral("xl/styles.xml"), QByteArrayView(styles), false});
    SecureBytes zipped = buildZipPackage(parts, QStringLiteral("No se pudo escribir el libro de Excel"));
    // The sheets carry the page text, so they are cleared, but not before packing, which still
    // reads them through the views.
    for (QByteArray& sheet : sheets) {
        SecureBytes::wipe(sheet);
    }
    return zipped;
}

// Takes the paths by value, since the coroutine can outlive the caller's strings. The cheap checks
// come before any background work, so a blank path, a missing source or a taken destination fails
// without reading the PDF.
QCoro::Task<PdfXlsxConversion> PdfToXlsxConverter::convertWithPreview(QString sourcePath, QString outputPath) const
{
    const QString source = sourcePath.trimmed();
    const QString output = outputPath.trimmed();
    if (source.isEmpty() || output.isEmpty()) {
        throw ArgumentError(QString(), QStringLiteral("Se requieren rutas de origen y destino"));
    }
    if (!PdfOutputFile::isRegularFile(source)) {
        throw FileSystemException(QStringLiteral("No se encuentra el PDF"), source, ENOENT);
    }
    if (PdfOutputFile::existsStrict(output)) {
        throw FileSystemException(kXlsxExists, output, EEXIST);
    }
    auto document = std::make_shared<XlsxSource>();
    QCoro::Task<> opening = runInBackground(openXlsxSource, document, source);
    co_await std::move(opening);
    std::vector<PdfXlsxPageTable> tables;
    bool anyText = false;
    for (std::int64_t index = 0; index < document->pageCount; ++index) {
        QCoro::Task<XlsxPageReading> reading = runInBackground(readXlsxPage, document, index);
        XlsxPageReading page = co_await std::move(reading);
        // Collected over all pages, including those without a table, to choose the message if no
        // table turns up.
        anyText = anyText || page.hasText;
        if (page.table) {
            // Index 0 is page 1. Pages without a table leave gaps in the numbers, not in the list.
            tables.push_back({static_cast<int>(index + 1), std::move(*page.table)});
        }
    }
    // No page is read after this, so the coroutine lets go of the PDF before the workbook is
    // built.
    document.reset();
    if (tables.empty()) {
        throw FormatException(anyText ? QStringLiteral("No se detectaron tablas regulares con texto seleccionable")
                                      : QStringLiteral("El PDF no contiene texto seleccionable; necesita OCR"));
    }
    // `tables` is passed without a move because the result needs it too; it is moved out after the
    // await, once publishing has finished. A failure there leaves through the await, so no preview
    // is returned without a file.
    QCoro::Task<QString> publishing = runInBackground(publishWorkbook, tables, output);
    PdfXlsxConversion conversion;
    conversion.file = co_await std::move(publishing);
    conversion.tables = std::move(tables);
    co_return conversion;
}

// Runs the same conversion and discards the tables, so checks and errors are identical.
QCoro::Task<QString> PdfToXlsxConverter::convert(QString sourcePath, QString outputPath) const
{
    QCoro::Task<PdfXlsxConversion> conversion = convertWithPreview(std::move(sourcePath), std::move(outputPath));
    co_return (co_await std::move(conversion)).file;
}

} // namespace app
