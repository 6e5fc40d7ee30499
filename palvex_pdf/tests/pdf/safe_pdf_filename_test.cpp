// Guards against file names that escape their folder, carry characters other systems refuse, or grow past the length limit.
#include "palvex_pdf/pdf/safe_pdf_filename.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(SafePdfFilename, TableOfNames)
{
    // The limit of 180 characters includes the extension, which leaves 176 for the stem: 200
    // letters come back as 176 plus ".pdf".
    const QString letters200(200, u'a');
    // The cut after 176 characters falls right behind the three spaces (173 + 3), so trailing
    // spaces must go after the cut too, not just before it. Trimming first and cutting second
    // would leave "bbb   .pdf".
    const QString cutEndsInSpaces = QString(173, u'b') + QStringLiteral("   tail");
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("C:\\Users\\usuario\\Informe: final?.PDF"), QStringLiteral("Informe_ final_.pdf")},
        {QStringLiteral("..."), QStringLiteral("documento.pdf")},
        {QStringLiteral(".pdf"), QStringLiteral("documento.pdf")},
        {QStringLiteral("a/b/"), QStringLiteral("documento.pdf")},
        {QStringLiteral("../.."), QStringLiteral("documento.pdf")},
        {QStringLiteral("acta.pdf.pdf"), QStringLiteral("acta.pdf.pdf")},
        {QStringLiteral("  informe . . "), QStringLiteral("informe.pdf")},
        {QStringLiteral("a<b>c\"d|e*f\tg\x01h"), QStringLiteral("a_b_c_d_e_f_g_h.pdf")},
        {QStringLiteral("Sin extension"), QStringLiteral("Sin extension.pdf")},
        {letters200, QString(176, u'a') + QStringLiteral(".pdf")},
        {cutEndsInSpaces, QString(173, u'b') + QStringLiteral(".pdf")},
        {QStringLiteral("x.. .PDF"), QStringLiteral("x.pdf")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safePdfFilename(c.name), c.expected) << c.name.toStdString();
    }
}

TEST(SafePdfFilename, EmojiCountOnceTowardsTheLimit)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one code point, two UTF-16 units
    QString name;
    for (int i = 0; i < 200; ++i) {
        name += emoji;
    }
    // 200 emoji are 200 code points but 400 UTF-16 units. The 176 that fit take 352 units, hence
    // the factor 2 in the check of the prefix; a limit counted in units would keep only 88 of
    // them.
    const QString safe = safePdfFilename(name);
    EXPECT_EQ(safe.toUcs4().size(), 180);
    EXPECT_EQ(safe.left(2 * 176), name.left(2 * 176));
    EXPECT_TRUE(safe.endsWith(QStringLiteral(".pdf")));
}

} // namespace
} // namespace app
