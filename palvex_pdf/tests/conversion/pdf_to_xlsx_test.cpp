// PDF tables into Excel workbooks: how words become lines, cells and rows, how texts become
// numbers, the package as unzip, xmllint and openpyxl read it, and a table LibreOffice Calc
// printed to PDF coming back as the same cells.

#include "conversion/conversion_fixtures.h"
#include "conversion/docx_oracles.h"
#include "palvex_pdf/conversion/pdf_to_xlsx.h"
#include "palvex_pdf/core/errors.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::TempFolder;

// A word of 10-point text whose box is `width` wide.
PdfXlsxWord word(const char* text, double left, double centreY, double width = 20)
{
    // Stores edges, not a width: word("Ana", 10, 685) reaches from 10 to 30. The gaps in the
    // tables below follow from that.
    return {QString::fromUtf8(text), left, left + width, centreY, 10};
}

// The prefix shows which alternative is held, so the integer 2 prints as i2 and the real 2.0 as
// r2; comparing bare numbers would miss that difference. Text is quoted, which keeps the string
// "-" apart from the bare dash of an empty slot.
QString shown(const PdfXlsxValue& value)
{
    if (const auto* text = std::get_if<QString>(&value)) {
        return QLatin1Char('"') + *text + QLatin1Char('"');
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return QStringLiteral("i") + QString::number(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return QStringLiteral("r") + QString::number(*real);
    }
    return QStringLiteral("-");
}

// Rows a line each, slots separated by "|".
QString shown(const std::optional<PdfXlsxTable>& table)
{
    // No table at all gets words of its own, so it cannot be confused with a table that has no
    // rows, which would print as an empty string.
    if (!table) {
        return QStringLiteral("no table");
    }
    QStringList rows;
    for (const auto& row : *table) {
        QStringList cells;
        for (const PdfXlsxValue& value : row) {
            cells.append(shown(value));
        }
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows.join(QLatin1Char('\n'));
}

TEST(PdfXlsxTable, WordsBecomeLinesCellsAndRows)
{
    // With the default width, "Nombre" ends at 30, "completo" runs from 36 to 56 and "Edad" starts
    // at 69: gaps of 6 and 13 on either side of the 12-point threshold. Heights count upwards, so
    // a falling third number moves down the page. A single cell 12 points below its row (685 to
    // 673) is added to it after a line break, while one 20 points below (685 to 665) closes the
    // table, and the row after it is not picked up again even though it fits the columns.
    const struct {
        const char* name;
        std::vector<PdfXlsxWord> words;
        QString table;
    } cases[] = {
        {"a heading of one cell above the table is ignored",
         {word("Informe", 100, 700), word("A", 10, 680), word("B", 60, 680), word("C", 110, 680), word("D", 160, 680),
          word("1", 10, 665), word("2", 60, 665), word("3", 110, 665), word("4", 160, 665)},
         QStringLiteral("\"A\"|\"B\"|\"C\"|\"D\"\ni1|i2|i3|i4")},
        // The gap threshold is max(1.2 × 10, 7) = 12 points.
        {"words 6 points apart share a cell, 13 apart do not",
         {word("Nombre", 10, 700), word("completo", 36, 700), word("Edad", 69, 700), word("Ana", 10, 685), word("30", 69, 685)},
         QStringLiteral("\"Nombre completo\"|\"Edad\"\n\"Ana\"|i30")},
        {"a one-cell line 12 points below continues its column",
         {word("Concepto", 10, 700), word("Importe", 100, 700), word("Alquiler", 10, 685), word("1200", 100, 685),
          word("de local", 10, 673)},
         QStringLiteral("\"Concepto\"|\"Importe\"\n\"Alquiler\\nde local\"|i1200").replace(QLatin1String("\\n"), QLatin1String("\n"))},
        {"a number continued becomes text",
         {word("A", 10, 700), word("B", 100, 700), word("1", 10, 685), word("2,5", 100, 685), word("kg", 100, 673)},
         QStringLiteral("\"A\"|\"B\"\ni1|\"2.5\nkg\"")},
        {"a one-cell line 20 points below ends the table",
         {word("A", 10, 700), word("B", 100, 700), word("1", 10, 685), word("2", 100, 685), word("nota", 10, 665),
          word("3", 10, 650), word("4", 100, 650)},
         QStringLiteral("\"A\"|\"B\"\ni1|i2")},
        {"two cells nearest one column end the table, keeping the rows before",
         {word("A", 10, 700), word("B", 100, 700, 60), word("1", 10, 685), word("2", 100, 685, 60), word("x", 100, 670, 10),
          word("y", 130, 670, 30), word("5", 10, 655), word("6", 100, 655, 60)},
         QStringLiteral("\"A\"|\"B\"\ni1|i2")},
        {"a cell more than 25 points from every column ends the table",
         {word("A", 10, 700), word("B", 100, 700), word("1", 10, 685), word("2", 160, 685)}, QStringLiteral("no table")},
        {"one row is not a table", {word("A", 10, 700), word("B", 100, 700)}, QStringLiteral("no table")},
        {"no line has two cells", {word("A", 10, 700), word("B", 10, 680)}, QStringLiteral("no table")},
        {"a missing cell leaves its slot empty",
         {word("A", 10, 700), word("B", 100, 700), word("C", 200, 700), word("1", 10, 685), word("3", 200, 685)},
         QStringLiteral("\"A\"|\"B\"|\"C\"\ni1|-|i3")},
    };
    // Several cases turn on columns. In the one with two cells nearest one column, B spans 100 to
    // 160; x shares its left edge and y its right edge, so both claim one slot and the table stops
    // there. In the 25-point case the stray cell starts at 160, 40 points past B's right edge at
    // 120; dropping its row leaves the header alone, which is no table. The continued number comes
    // out as 2.5, not the 2,5 of the page, because it had already been typed when its second line
    // arrived.
    for (const auto& c : cases) {
        EXPECT_EQ(shown(PdfToXlsxConverter::regularTable(c.words)), c.table) << c.name;
    }
}

TEST(PdfXlsxTable, PlainNumbersAreTypedAndEverythingElseStaysText)
{
    // Text is kept wherever a number would lose something or is not plainly written: leading zeros
    // as in 007, an exponent, a plus sign, a percent sign, separators of both kinds, or digits
    // outside ASCII. The last row has 24 digits, while a signed 64-bit integer holds at most 19.
    // Spaces around a number do not matter, as " -3,5 " shows.
    const struct {
        const char* text;
        QString value;
    } cases[] = {
        {"12", QStringLiteral("i12")},
        {" -3,5 ", QStringLiteral("r-3.5")},
        {"0.25", QStringLiteral("r0.25")},
        // A decimal comma, by design: a thousands separator reads as one.
        {"1,234", QStringLiteral("r1.234")},
        {"0", QStringLiteral("i0")},
        {"2.00", QStringLiteral("r2")},
        {"007", QStringLiteral("\"007\"")},
        {"-01", QStringLiteral("\"-01\"")},
        {"1.000,50", QStringLiteral("\"1.000,50\"")},
        {"12 %", QStringLiteral("\"12 %\"")},
        {"1e5", QStringLiteral("\"1e5\"")},
        {"+5", QStringLiteral("\"+5\"")},
        {"٣", QStringLiteral("\"٣\"")},
        {"123456789012345678901234", QStringLiteral("\"123456789012345678901234\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(PdfToXlsxConverter::typedValue(QString::fromUtf8(c.text))), c.value) << c.text;
    }
    // A value written with decimals stays a double even when it is whole. The kind reaches the
    // workbook: a double is written there as 12.0 and read back by openpyxl as a float.
    EXPECT_TRUE(std::holds_alternative<double>(PdfToXlsxConverter::typedValue(QStringLiteral("2.00"))));
}

// The preview's pages and tables, and the workbook as written.
class PdfToXlsxConverterTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder_.file(name);
        testing::writeFile(path, bytes);
        return path;
    }
    // Returns the message of an AppException, or "converted" when nothing was thrown, so that an
    // unexpected success shows up as a plain mismatch. Other exceptions are not caught here.
    QString failure(const QString& source, const QString& output)
    {
        try {
            (void)testing::run(PdfToXlsxConverter().convert(source, output));
        } catch (const AppException& e) {
            return e.message();
        }
        return QStringLiteral("converted");
    }
    QStringList leftovers() const
    {
        // Looks for partial files under whatever name they have, hidden ones included, and for
        // anything called out. Sources and the taken.xlsx of the refusal test do not match, so an
        // empty list means the conversion itself left nothing.
        return QDir(folder_.path()).entryList({QStringLiteral("*.partial-*"), QStringLiteral("out.*")}, QDir::Files | QDir::Hidden);
    }
    // The cells of every sheet as openpyxl reads them: "sheet!cell=type:value" a line.
    QString openpyxlCells(const QString& xlsx)
    {
        // Each sheet opens with a SHEET line giving its title and extent. A cell then prints its
        // type, its Python repr and two digits, the first for bold and the second for wrapped
        // text: A1=str:'Nombre':10 is bold and not wrapped. Empty cells are passed over, and rows
        // with a height of their own follow as HEIGHT lines.
        static const QString script = QStringLiteral(
            "import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "for ws in wb.worksheets:\n"
            "    print('SHEET', ws.title, ws.dimensions)\n"
            "    for row in ws.iter_rows():\n"
            "        for c in row:\n"
            "            if c.value is not None:\n"
            "                print(f'{c.coordinate}={type(c.value).__name__}:{c.value!r}:{int(bool(c.font.b))}{int(bool(c.alignment.wrap_text))}')\n"
            "    for r, d in ws.row_dimensions.items():\n"
            "        if d.height: print('HEIGHT', r, d.height)\n");
        // After -c Python puts further arguments into sys.argv from index 1, which is where the
        // script finds the workbook's path.
        const testing::ToolRun run = testing::runTool(testing::systemPython(), {QStringLiteral("-c"), script, xlsx});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        return QString::fromUtf8(run.output).trimmed();
    }

    // The sheet as LibreOffice Calc prints it to PDF, in the folder; empty when soffice fails.
    QString printedByCalc(const QString& sheet, const QStringList& options = {})
    {
        const testing::ToolRun printed = testing::runTool(QStringLiteral("soffice"),
            QStringList{QStringLiteral("-env:UserInstallation=file://") + folder_.file(QStringLiteral("profile")), QStringLiteral("--headless")}
                + options + QStringList{QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), folder_.path(), sheet});
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and an empty path returned; the callers then stop on it with ASSERT_FALSE.
        EXPECT_EQ(printed.exitCode, 0) << printed.output.toStdString();
        // LibreOffice names its output after the input with the last suffix exchanged, so
        // inventario.fods comes back as inventario.pdf in the same folder.
        return printed.exitCode == 0 ? folder_.file(QFileInfo(sheet).completeBaseName() + QStringLiteral(".pdf")) : QString();
    }
    // Skips unless LibreOffice and the package readers are installed.
    bool haveCalcAndReaders()
    {
        // Only answers the question. The skip itself has to stand in the test body, because
        // GTEST_SKIP returns from the function it is written in.
        for (const char* tool : {"soffice", "unzip", "xmllint"}) {
            if (!testing::haveTool(QString::fromLatin1(tool))) {
                return false;
            }
        }
        // openpyxl is a Python module and not a program, so it is tested by importing it with the
        // same interpreter that later reads the workbooks.
        return testing::runTool(testing::systemPython(), {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).exitCode == 0;
    }

    TempFolder folder_;
};

TEST_F(PdfToXlsxConverterTest, TheWorkbookNamesSheetsByPageAndKeepsTypesStylesAndHeights)
{
    if (testing::runTool(testing::systemPython(), {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).exitCode != 0) {
        GTEST_SKIP() << "python3-openpyxl is needed (scripts/install-deps)";
    }
    // Two rows of 27 empty slots. Index 26 is the first column past Z, so the value placed there
    // must land in AA, where column names grow to two letters.
    PdfXlsxTable wide(2, std::vector<PdfXlsxValue>(27));
    wide[0][26] = QStringLiteral("AA");
    wide[1][0] = std::int64_t{1};
    // The page numbers 3 and 5 are not consecutive on purpose: the sheet titles follow the pages,
    // while the parts inside the package are numbered 1 and 2. The texts carry quotes, an
    // ampersand and angle brackets that need escaping, and a form feed, which XML 1.0 does not
    // allow and which is gone from the cell read back below.
    const std::vector<PdfXlsxPageTable> tables{
        {3,
         {{QStringLiteral("Nombre"), QStringLiteral("Peso\nneto")},
          {QStringLiteral("Tornillo \"M4\" & <tuerca>\f"), 12.0},
          {QStringLiteral("Arandela\nancha"), 0.25}}},
        {5, wide},
    };
    const QString xlsx = folder_.file(QStringLiteral("libro.xlsx"));
    const SecureBytes bytes = PdfToXlsxConverter::workbook(tables);
    testing::writeFile(xlsx, bytes.view().toByteArray());
    EXPECT_EQ(testing::packageProblems(xlsx), QString());
    // Both the set of parts and their order in the archive are compared, so adding a part or
    // writing them in another order fails here.
    EXPECT_EQ(testing::zipEntries(xlsx),
              (QStringList{QStringLiteral("xl/worksheets/sheet1.xml"), QStringLiteral("xl/worksheets/sheet2.xml"),
                           QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"), QStringLiteral("xl/workbook.xml"),
                           QStringLiteral("xl/_rels/workbook.xml.rels"), QStringLiteral("xl/styles.xml")}));
    for (const QString& entry : testing::zipEntries(xlsx)) {
        const QByteArray xml = testing::zipEntry(xlsx, entry);
        EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><")) << entry.toStdString();
        // No whitespace may stand between two tags. The form feed and the line breaks of the cells
        // do not trip this, since they sit inside text and not between > and <.
        EXPECT_FALSE(QString::fromUtf8(xml).contains(QRegularExpression(QStringLiteral(">\\s+<")))) << entry.toStdString();
    }
    const QString sheet = QString::fromUtf8(testing::zipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("<dimension ref=\"A1:B3\"/>")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("<v>12.0</v>")));
    // The header has a two-line cell, so its row states a height of 34 and marks it as custom.
    EXPECT_TRUE(sheet.contains(QStringLiteral("<row r=\"1\" ht=\"34\" customHeight=\"1\">")));
    // The extent counts the empty slots as well: two rows of 27 columns give A1:AA2 although two
    // cells hold a value.
    EXPECT_TRUE(QString::fromUtf8(testing::zipEntry(xlsx, QStringLiteral("xl/worksheets/sheet2.xml"))).contains(QStringLiteral("A1:AA2")));
    const QString relationships = QString::fromUtf8(testing::zipEntry(xlsx, QStringLiteral("xl/_rels/workbook.xml.rels")));
    // With two sheets in the workbook the styles part has the third relationship id, so its number
    // depends on how many sheets there are.
    EXPECT_TRUE(relationships.contains(QStringLiteral("Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\"")));

    // The first row of each sheet is bold. The line break in B1 gives its row a height but no wrap
    // flag, while A3 further down has both. The doubled backslash is right: Python's repr prints a
    // line break as the two characters \n. The second sheet has no HEIGHT lines because none of
    // its cells spans two lines.
    EXPECT_EQ(openpyxlCells(xlsx), QString::fromUtf8(
        "SHEET Página 3 A1:B3\n"
        "A1=str:'Nombre':10\n"
        "B1=str:'Peso\\nneto':10\n"
        "A2=str:'Tornillo \"M4\" & <tuerca>':00\n"
        "B2=float:12.0:00\n"
        "A3=str:'Arandela\\nancha':01\n"
        "B3=float:0.25:00\n"
        "HEIGHT 1 34.0\n"
        "HEIGHT 3 34.0\n"
        "SHEET Página 5 A1:AA2\n"
        "AA1=str:'AA':10\n"
        "A2=int:1:00"));
}

TEST_F(PdfToXlsxConverterTest, ACalcTablePrintedToPdfComesBackAsTheSameCells)
{
    if (!haveCalcAndReaders()) {
        GTEST_SKIP() << "soffice, unzip, xmllint and python3-openpyxl are needed (scripts/install-deps)";
    }
    const QString sheet = file(QStringLiteral("inventario.fods"), testing::fixture(QStringLiteral("conversion/inventario.fods")));
    const QString pdf = printedByCalc(sheet);
    ASSERT_FALSE(pdf.isEmpty());
    const QString xlsx = folder_.file(QStringLiteral("out.xlsx"));
    // The preview variant returns the tables along with the path, so the page number can be
    // checked without opening the workbook.
    const PdfXlsxConversion conversion = testing::run(PdfToXlsxConverter().convertWithPreview(pdf, xlsx));
    EXPECT_EQ(conversion.file, xlsx);
    ASSERT_EQ(conversion.tables.size(), 1u);
    EXPECT_EQ(conversion.tables[0].pageNumber, 1);
    EXPECT_EQ(testing::packageProblems(xlsx), QString());
    // The types survive the trip through paper: 12 and -3 are integers, 0.25 and 3.5 are floats,
    // and 007 stays text. D4 is empty and so has no line, yet the extent still reaches column D.
    EXPECT_EQ(openpyxlCells(xlsx), QString::fromUtf8(
        "SHEET Página 1 A1:D4\n"
        "A1=str:'Producto':10\nB1=str:'Cantidad':10\nC1=str:'Precio':10\nD1=str:'Ciudad':10\n"
        "A2=str:'Lápiz azul':00\nB2=int:12:00\nC2=float:0.25:00\nD2=str:'Madrid':00\n"
        "A3=str:'Cuaderno':00\nB3=int:-3:00\nC3=float:3.5:00\nD3=str:'Sevilla & Cádiz':00\n"
        "A4=str:'Goma':00\nB4=str:'007':00\nC4=int:2:00"));
    // The workbook is the sole match, so no partial file was left beside it after a successful
    // conversion.
    EXPECT_TRUE(leftovers() == QStringList{QStringLiteral("out.xlsx")});
}

// Calc writes fonts whose descriptors declare /Ascent 0 /Descent 0; taking the FontBBox instead
// made 10-point words 17 points tall, the rows ran into each other and no cell landed. A 5 × 20
// table printed by Calc must come back cell for cell (the descriptors' metrics are zeroed here
// too, for a Calc that states them).
TEST_F(PdfToXlsxConverterTest, FontsDeclaringNoAscentStillGiveEveryCell)
{
    if (!haveCalcAndReaders() || !testing::haveTool(QStringLiteral("qpdf")) || !testing::haveTool(QStringLiteral("fix-qdf"))) {
        GTEST_SKIP() << "soffice, qpdf, unzip, xmllint and python3-openpyxl are needed (scripts/install-deps)";
    }
    QString rows;
    // The expected listing is built in the same loop as the sheet, cell by cell in reading order,
    // so the two cannot drift apart. The first line is the extent of five columns by twenty rows.
    QStringList expected{QStringLiteral("SHEET Página 1 A1:E20")};
    const QStringList products{QStringLiteral("Tornillo"), QStringLiteral("Arandela"), QStringLiteral("Tuerca"), QStringLiteral("Clavo")};
    for (int row = 1; row <= 20; ++row) {
        // Row 1 is the header. Row 2, for example, becomes R02, Tuerca, 74, Norte, 4002, and row 3
        // becomes R03, Clavo, 111, Sur, 4003, since each third row goes to Sur.
        const QStringList cells = row == 1 ? QStringList{QStringLiteral("Codigo"), QStringLiteral("Producto"), QStringLiteral("Cantidad"),
                                                          QStringLiteral("Almacen"), QStringLiteral("Lote")}
                                           : QStringList{QStringLiteral("R%1").arg(row, 2, 10, QLatin1Char('0')), products[row % 4],
                                                         QString::number(row * 37 % 1000), row % 3 ? QStringLiteral("Norte") : QStringLiteral("Sur"),
                                                         QString::number(4000 + row)};
        rows += QStringLiteral("<table:table-row>");
        for (int column = 0; column < 5; ++column) {
            const bool number = row > 1 && (column == 2 || column == 4);
            // A single arg call fills both %1 marks, so the stored value and the shown text of a
            // numeric cell are the same digits.
            rows += number ? QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"><text:p>%1</text:p></table:table-cell>").arg(cells[column])
                           : QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(cells[column]);
            // Column 2 gives the letter C. The two numeric columns, C and E, are expected as int
            // below the header and the rest as str.
            expected.append(QStringLiteral("%1%2=%3").arg(QChar(u'A' + column)).arg(row)
                                .arg(number ? QStringLiteral("int:") + cells[column] : QStringLiteral("str:'%1'").arg(cells[column])));
        }
        rows += QStringLiteral("</table:table-row>\n");
    }
    // Inventario's document with narrower columns, twenty rows, and a font whose FontBBox is tall.
    QString document = QString::fromUtf8(testing::fixture(QStringLiteral("conversion/inventario.fods")));
    document.replace(QStringLiteral("3.5cm"), QStringLiteral("2.5cm"))
        .replace(QStringLiteral("number-columns-repeated=\"4\""), QStringLiteral("number-columns-repeated=\"5\""))
        .replace(QStringLiteral("<style:paragraph-properties fo:text-align=\"start\"/>"),
                 QStringLiteral("<style:paragraph-properties fo:text-align=\"start\"/><style:text-properties fo:font-family=\"'DejaVu Sans'\" fo:font-size=\"11pt\"/>"));
    const auto firstRow = document.indexOf(QStringLiteral("<table:table-row>"));
    const auto tableEnd = document.indexOf(QStringLiteral("</table:table>"));
    // indexOf returns -1 when a tag is not found, and replacing with such a position would not
    // give the sheet this test needs, so both places are checked before the rows are exchanged.
    ASSERT_TRUE(firstRow > 0 && tableEnd > firstRow);
    document.replace(firstRow, tableEnd - firstRow, rows);
    const QString printed = printedByCalc(file(QStringLiteral("almacen.fods"), document.toUtf8()));
    ASSERT_FALSE(printed.isEmpty());

    const QString qdf = folder_.file(QStringLiteral("almacen.qdf"));
    // QDF mode writes the PDF uncompressed, and without object streams each font descriptor stands
    // in the file as plain text, where the pattern below can find it.
    ASSERT_EQ(testing::runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), printed, qdf}).exitCode, 0);
    const QRegularExpression metric(QStringLiteral("/(Ascent|Descent) -?[0-9.]+"));
    // Latin-1 maps each byte to one character and back again, so binary streams in the file come
    // through the edit unchanged; decoding as UTF-8 would damage them.
    const QString qdfText = QString::fromLatin1(testing::readFile(qdf));
    // Without this the replacement could match nothing and the test would pass on a file it had
    // not changed.
    ASSERT_TRUE(qdfText.contains(metric));
    const QString zeroed = file(QStringLiteral("zeroed.qdf"), QString(qdfText).replace(metric, QStringLiteral("/\\1 0")).toLatin1());
    // Shorter numbers, such as 905 turned into 0, move everything that follows, so the offsets in
    // the cross-reference table no longer hold. fix-qdf works them out again and writes the
    // repaired file to its standard output.
    const testing::ToolRun fixed = testing::runTool(QStringLiteral("fix-qdf"), {zeroed});
    ASSERT_EQ(fixed.exitCode, 0);
    const QString pdf = file(QStringLiteral("zeroed.pdf"), fixed.output);

    const QString xlsx = folder_.file(QStringLiteral("out.xlsx"));
    (void)testing::run(PdfToXlsxConverter().convert(pdf, xlsx));
    // Values and places only: whether the header came out bold is not the question here.
    const QString cells = openpyxlCells(xlsx).remove(QRegularExpression(QStringLiteral(":[01]{2}$"), QRegularExpression::MultilineOption));
    // Comparing the whole listing also fails on an extra cell, a second sheet or a row with a
    // height of its own, not just on a wrong value.
    EXPECT_EQ(cells, expected.join(QLatin1Char('\n')));
}

TEST_F(PdfToXlsxConverterTest, EveryRefusalHasItsMessageAndLeavesNothing)
{
    // Has selectable text but no line with two cells, so it gets as far as the search for tables;
    // the picture-only file is stopped earlier for having no text and gets a message of its own.
    const QString letter = file(QStringLiteral("letter.pdf"), testing::textPdf({3, 612, 792}));
    const QString pictures = file(QStringLiteral("pictures.pdf"), testing::textPdf({2, 612, 792, 0, true}));
    const QString taken = file(QStringLiteral("taken.xlsx"), "x");
    const struct {
        QString source;
        QString output;
        QString message;
    } cases[] = {
        {QStringLiteral("  "), folder_.file(QStringLiteral("out.xlsx")), QStringLiteral("Se requieren rutas de origen y destino")},
        {letter, QStringLiteral(" "), QStringLiteral("Se requieren rutas de origen y destino")},
        {folder_.file(QStringLiteral("missing.pdf")), folder_.file(QStringLiteral("out.xlsx")), QStringLiteral("No se encuentra el PDF")},
        {letter, taken, QStringLiteral("El archivo de destino ya existe; elige otro nombre")},
        {pictures, folder_.file(QStringLiteral("out.xlsx")), QStringLiteral("El PDF no contiene texto seleccionable; necesita OCR")},
        {letter, folder_.file(QStringLiteral("out.xlsx")), QStringLiteral("No se detectaron tablas regulares con texto seleccionable")},
    };
    // The rows share the out.xlsx path. The check after each one shows both that the refusal left
    // nothing and that the next row starts with a free destination.
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.source, c.output), c.message) << c.source.toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
    }
    // The engine's own failure on a file it cannot open passes as it is.
    const QString damaged = file(QStringLiteral("damaged.pdf"), "%PDF-1.4\nnothing");
    // The type and the message are left open, since they belong to the engine. What counts is that
    // the failure reaches the caller and that, as the next line checks, no file stays behind.
    EXPECT_ANY_THROW((void)testing::run(PdfToXlsxConverter().convert(damaged, folder_.file(QStringLiteral("out.xlsx")))));
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
} // namespace app
