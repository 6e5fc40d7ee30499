// Guards the standard faces: the generated width tables and their conventions, measuring, the
// guess of a face from a font name, and the declaration order `styled` depends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_document/pdf_standard_font.h"

namespace pdf {
namespace {

// Gives a missing face a printable name, so that one table of strings can also hold the names that
// yield no face.
std::string nameOf(const std::optional<PdfStandardFont>& face) { return face ? std::string(face->baseFont()) : "(none)"; }

TEST(StandardFontTest, Measuring)
{
    // Widths are thousandths of the font size: 722 + 556 + 222 + 222 + 556 = 2278, times 10 /
    // 1000.
    EXPECT_DOUBLE_EQ(measureStandardText("Hello", PdfStandardFont::helvetica, 10), 22.78);
    EXPECT_DOUBLE_EQ(PdfStandardFont::helvetica.measure("Hello", 10), 22.78);
    for (const PdfStandardFont& courier : { PdfStandardFont::courier, PdfStandardFont::courierBoldOblique }) {
        // The last two bytes are one UTF-8 character, so this is four characters of 600 each, not
        // five: 2400 × 10 / 1000 = 24.
        EXPECT_DOUBLE_EQ(courier.measure("iW \xC3\xB1", 10), 24) << courier.baseFont();
    }
    // A character above U+00FF takes the default width; one beyond U+FFFF counts twice.
    EXPECT_DOUBLE_EQ(PdfStandardFont::helvetica.measure("\xD7\x90", 1000), 556);
    EXPECT_DOUBLE_EQ(PdfStandardFont::times.measure("\xD7\x90", 1000), 500);
    EXPECT_DOUBLE_EQ(PdfStandardFont::times.measure("\xF0\x9F\x98\x80", 1000), 1000);
    EXPECT_DOUBLE_EQ(measureHelvetica("Hello", 10), 22.78);
    EXPECT_DOUBLE_EQ(measureHelvetica("Hello", 10, true), (722 + 556 + 278 + 278 + 611) / 100.0);
    // A control character is not skipped: the tab counts 556, Helvetica's default width, and so
    // does the euro sign.
    EXPECT_DOUBLE_EQ(measureHelvetica("\t\xE2\x82\xAC", 1000), 556 + 556);
}

TEST(StandardFontTest, WidthTableConventions)
{
    // The expected widths of codes 39, 128, 160 and 173 in one face. The last two are the no-break
    // space and the soft hyphen, which must measure like a plain space and hyphen.
    struct Row {
        PdfStandardFont face;
        int code39;
        int euro;
        int space;
        int hyphen;
    };
    const std::vector<Row> rows = {
        { PdfStandardFont::helvetica, 191, 556, 278, 333 },
        { PdfStandardFont::helveticaBold, 238, 556, 278, 333 },
        { PdfStandardFont::times, 333, 500, 250, 333 },          // not the quotesingle width 180
        { PdfStandardFont::timesItalic, 333, 500, 250, 333 },    // not 214
        { PdfStandardFont::timesBold, 278, 500, 250, 333 },
        { PdfStandardFont::timesBoldItalic, 278, 500, 250, 333 },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.face.width(39), row.code39) << row.face.baseFont();
        EXPECT_EQ(row.face.width(128), row.euro) << row.face.baseFont();
        EXPECT_EQ(row.face.width(160), row.space) << row.face.baseFont();
        EXPECT_EQ(row.face.width(173), row.hyphen) << row.face.baseFont();
        // Codes without a printable character in Windows-1252. They lie inside the table and have
        // their own width there, 350 in these six faces, not the default that codes outside the
        // table get.
        for (const int undefined : { 127, 129, 141, 143, 144, 157 }) {
            EXPECT_EQ(row.face.width(static_cast<std::uint32_t>(undefined)), 350) << row.face.baseFont() << " " << undefined;
        }
        // 31 and 256 lie just outside the table on either side, which pins its range to 32 to 255.
        EXPECT_EQ(row.face.width(31), row.face.defaultWidth());
        EXPECT_EQ(row.face.width(256), row.face.defaultWidth());
    }
    // Slanting Helvetica leaves its widths alone, so the oblique faces must match the upright ones
    // entry for entry.
    EXPECT_EQ(PdfStandardFont::helveticaOblique.widths(), PdfStandardFont::helvetica.widths());
    EXPECT_EQ(PdfStandardFont::helveticaBoldOblique.widths(), PdfStandardFont::helveticaBold.widths());
    // One entry for each code from 32 to 255. Courier still returns a full list, although its bold
    // face below reports no width table.
    EXPECT_EQ(PdfStandardFont::courier.widths(), std::vector<int>(224, 600));
    EXPECT_FALSE(PdfStandardFont::courierBold.hasWidthTable());
    // A few published widths across the tables: W, a with grave, the em dash, the German sharp s.
    EXPECT_EQ(PdfStandardFont::helvetica.width('W'), 944);
    EXPECT_EQ(PdfStandardFont::timesBold.width(0xE0), 500);
    EXPECT_EQ(PdfStandardFont::timesBoldItalic.width(151), 1000);
    EXPECT_EQ(PdfStandardFont::times.width(0xDF), 500);
}

TEST(StandardFontTest, FaceFromName)
{
    // Each pair is a font name and the face expected for it. Matching is by parts of the name: a
    // subset prefix does no harm, and a name with both Sans and Mono goes to Courier. A name that
    // matches no family must give no face rather than a fallback.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "Times-BoldItalic", "Times-BoldItalic" },
        { "TimesNewRomanPSMT", "Times-Roman" },
        { "Arial-BoldMT", "Helvetica-Bold" },
        { "CourierNew,Italic", "Courier-Oblique" },
        { "Helvetica-BoldOblique", "Helvetica-BoldOblique" },
        { "ABCDEF+DejaVuSansMono-Bold", "Courier-Bold" },
        { "LiberationSans-sans-serif", "Times-Roman" },    // serif is tested first
        { "NimbusRomNo9L-Regu", "(none)" },
        { "Symbol", "(none)" },
        { "ZapfDingbats", "(none)" },
        { "", "(none)" },
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(nameOf(PdfStandardFont::tryFromName(name)), expected) << name;
    }
}

TEST(StandardFontTest, FacesInDeclarationOrder)
{
    std::vector<std::string> names;
    std::vector<std::string> resources;
    for (const PdfStandardFont& face : PdfStandardFont::all()) {
        names.emplace_back(face.baseFont());
        resources.push_back(face.resourceName());
        // Looking a face up by its own family and style must lead back to the same face.
        EXPECT_EQ(PdfStandardFont::styled(face.family(), face.bold(), face.italic()), face);
    }
    // Each family has four places in a row, where bold adds one and italic two: Times-BoldItalic
    // is at 4 + 1 + 2 = 7 and Courier-Oblique at 8 + 2 = 10. Inserting or reordering a face breaks
    // that pattern.
    EXPECT_EQ(names, (std::vector<std::string> { "Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                         "Helvetica-BoldOblique", "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
                         "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique" }));
    // These names follow no single rule, so they are pinned one by one; content streams select the
    // font by them, as in "/Helv 12 Tf".
    EXPECT_EQ(resources, (std::vector<std::string> { "Helv", "HelvBold", "HelvObl", "HelvBoldObl", "TiRo", "TimesBold",
                             "TimesItalic", "TimesBoldItalic", "Cour", "CourBold", "CourObl", "CourBoldObl" }));
    // In thousandths of the font size. Text box baselines are derived from it: 718 at size 12 puts
    // the baseline 8.616 below the top of the text.
    EXPECT_EQ(PdfStandardFont::helvetica.ascent(), 718);
    EXPECT_EQ(PdfStandardFont::timesBold.ascent(), 683);
    EXPECT_EQ(PdfStandardFont::courierOblique.ascent(), 629);
}

} // namespace
} // namespace pdf
