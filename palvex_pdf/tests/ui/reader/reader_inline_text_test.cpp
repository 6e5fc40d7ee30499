// Guards the reader's text tool: the draft's start values and its sense of a change, the box of
// new text and where the editor and its strip go, the editor's controls for each kind of draft,
// and the tab's tool on real pages: taps that find no text explained by the page's content, a
// draft opened under a tap, committed or dropped, Escape, keys kept from the page, and new text
// written where the editor showed it.
#include "reader_inline_text_fixture.h"

#include "palvex_pdf/l10n/app_strings.h"

#include <pdf_cos/cos_object.h>
#include <pdf_document/pdf_annotation.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QComboBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

namespace app {
namespace {

// Expected messages are looked up by key in the Spanish string table, so the tests check which
// message is shown, and rewording a text does not break them.
QString inlineSpanish(const QString& key) { return AppStrings::spanish().t(key); }

// A found line in a fixed place, 120 points wide and 14 high; the tests vary just its text and
// font size. A size of nullopt stands for a line whose size could not be told.
PdfInlineTextHit inlineHit(const QString& text, std::optional<double> fontSize)
{
    return {.elementIndex = 3, .text = text, .left = 100, .bottom = 500, .right = 220, .top = 514, .fontSize = fontSize};
}

// Points from the page's lower-left corner. (130, 505) lies inside the box of inlineHit (100 to
// 220 across, 500 to 514 up), so the tap and the hit agree with each other.
const PdfPageTap kInlineTap{.pageIndex = 0, .x = 130, .y = 505, .pageWidth = 595, .pageHeight = 842};

TEST(InlineTextDraftTest, OpensAtTheServicesSizesAndCountsChangesByKind)
{
    struct SizeCase {
        std::optional<double> hit;
        double opens;
    };
    // The opening size is the line's own, held between 6 and 72: 4.5 opens at 6 and 80 at 72. An
    // unknown size opens at 14, and 11.5 stays as it is, without rounding to a whole point.
    for (const SizeCase& c : {SizeCase{4.5, 6}, SizeCase{80, 72}, SizeCase{std::nullopt, 14}, SizeCase{11.5, 11.5}}) {
        const PdfInlineTextDraft draft(kInlineTap, inlineHit(QStringLiteral("Hola"), c.hit));
        EXPECT_EQ(draft.fontSize, c.opens);
        EXPECT_EQ(draft.text(), QStringLiteral("Hola"));
    }

    struct ChangeCase {
        const char* name;
        bool existing;
        std::function<void(PdfInlineTextDraft&)> change;
        bool changed;
    };
    // An existing line counts as changed once its text, font, size or weight is set. New text
    // counts by its characters alone: styling an empty box, or typing nothing but spaces and line
    // breaks, gives nothing to write. The existing line holds a no-break space, which the plain
    // text of a QTextDocument gives back as an ordinary one; leaving the line alone or setting the
    // same text again must still not pass for a change.
    const std::vector<ChangeCase> cases{
        {"untouched line", true, [](PdfInlineTextDraft&) {}, false},
        {"line retyped the same", true, [](PdfInlineTextDraft& d) { d.setText(QStringLiteral("Hola\u00a0mundo")); }, false},
        {"line text", true, [](PdfInlineTextDraft& d) { d.setText(QStringLiteral("Hola mundo ")); }, true},
        {"line font", true, [](PdfInlineTextDraft& d) { d.font = PdfOverlayFont::courier; }, true},
        {"line size", true, [](PdfInlineTextDraft& d) { d.fontSizeChanged = true; }, true},
        {"line bold pressed twice", true, [](PdfInlineTextDraft& d) { d.bold = false; }, true},
        {"new text empty", false, [](PdfInlineTextDraft&) {}, false},
        {"new text of spaces", false, [](PdfInlineTextDraft& d) { d.setText(QStringLiteral("  \n ")); }, false},
        {"new text styled but empty", false, [](PdfInlineTextDraft& d) { d.bold = true; d.border = true; }, false},
        {"new text", false, [](PdfInlineTextDraft& d) { d.setText(QStringLiteral(" a")); }, true},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A draft with a hit edits that line and starts from its text; one without a hit is new
        // text and starts empty.
        PdfInlineTextDraft draft(kInlineTap, c.existing ? std::optional(inlineHit(QStringLiteral("Hola\u00a0mundo"), 12)) : std::nullopt);
        c.change(draft);
        EXPECT_EQ(draft.hasChanges(), c.changed);
    }

    // Disposing wins over content: the draft holds "x", yet afterwards it has no controller and
    // reports no change, so code still holding the shared pointer finds nothing to commit.
    PdfInlineTextDraft draft(kInlineTap, std::nullopt);
    draft.setText(QStringLiteral("x"));
    draft.dispose();
    EXPECT_TRUE(draft.isDisposed());
    EXPECT_EQ(draft.controller(), nullptr);
    EXPECT_FALSE(draft.hasChanges());
}

TEST(InlineTextLayoutTest, NewTextBoxKeepsInsideAnA4Page)
{
    PdfInlineTextDraft draft({.pageIndex = 0, .x = 590, .y = 300, .pageWidth = 595, .pageHeight = 842}, std::nullopt);
    draft.setText(QStringLiteral("Hola"));
    // The width is 0.52 of the page: 595 × 0.52 = 309.4. Starting at the tapped x of 590 the box
    // would leave the page, so its left edge moves to 595 − 6 − 309.4 = 279.6. Its top stays at
    // the tapped y, and its height has room for one line more than the text: 14 × (1 + 1) × 1.45 =
    // 40.6.
    PdfMarkRect box = inline_text_layout::newTextBox(draft);
    EXPECT_NEAR(box.right - box.left, 309.4, 1e-9);
    EXPECT_NEAR(box.left, 279.6, 1e-9) << "a tap at the right edge moves the box in";
    EXPECT_DOUBLE_EQ(box.top, 300);
    EXPECT_DOUBLE_EQ(box.top - box.bottom, 14 * 2 * 1.45);

    draft.y = 841;
    box = inline_text_layout::newTextBox(draft);
    EXPECT_DOUBLE_EQ(box.top, 836) << "6 points below the page's top";

    // Eighty lines would ask for 14 × 81 × 1.45 = 1644.3 points. The box stops at the page height
    // less 6 points at either end, 830, and so runs from 836 down to 6.
    QStringList lines;
    for (int i = 0; i < 80; ++i) {
        lines << QStringLiteral("line");
    }
    draft.setText(lines.join(QLatin1Char('\n')));
    box = inline_text_layout::newTextBox(draft);
    EXPECT_DOUBLE_EQ(box.top - box.bottom, 842 - 12);
    EXPECT_DOUBLE_EQ(box.bottom, 6);
}

TEST(InlineTextLayoutTest, StripGoesRightLeftAboveOrBelowTheField)
{
    struct Case {
        const char* name;
        QRectF text;
        QRectF strip;
    };
    // The strip tries right, left, above, then below, with 8 units between it and the field at the
    // sides. It is 350 wide where there is room and may shrink to 260. For text from 250 to 550
    // the field ends at 562, leaving 230 on the right and at most 242 on the left, so the strip
    // goes above. With the text at y 50, the same place above would start at −5, so it goes below.
    const QSizeF view(800, 1000);
    // A line's field is its box widened by 12 and heightened by 14 (20 × 1 × 1.55 = 31 is less).
    const std::vector<Case> cases{
        {"room on the right", QRectF(100, 200, 100, 20), QRectF(100 + 112 + 8, 200, 350, 46)},
        {"room only on the left", QRectF(500, 200, 200, 20), QRectF(142, 200, 350, 46)},
        {"no room beside, above", QRectF(250, 200, 300, 20), QRectF(250, 145, 350, 46)},
        {"no room beside, near the top", QRectF(250, 50, 300, 20), QRectF(250, 50 + 34 + 5, 350, 46)},
        {"exactly 260 on the right", QRectF(100, 300, 412, 20), QRectF(532, 300, 260, 46)},
    };
    // The last case is the narrowest strip accepted at the side: the field ends at 100 + 412 + 12
    // = 524, the strip starts at 532, and 8 units kept free at the view's edge leave 792 − 532 =
    // 260.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfInlineTextEditorLayout layout = inline_text_layout::place(c.text, view, false, 20, 1);
        EXPECT_EQ(layout.strip, c.strip);
        EXPECT_EQ(layout.field.topLeft(), c.text.topLeft());
    }
    // A field at the page's bottom is cut to the page; the strip stays on it.
    const PdfInlineTextEditorLayout low = inline_text_layout::place(QRectF(100, 990, 100, 20), view, false, 20, 1);
    // The field starts above its text, at 972 and not at 990, so that 28 units of it remain before
    // the page's bottom edge at 1000.
    EXPECT_EQ(low.field.top(), 972);
    EXPECT_EQ(low.field.bottom(), 1000);
    EXPECT_EQ(low.strip.top(), 1000 - 45);
}

// Shows an editor on its own, without a reader tab, over an A4 page at 1.5 view units per point.
// The host widget is the parent of the editors made here and deletes those a test leaves behind;
// cancels counts the cancel requests of them all.
class InlineTextEditorTest : public ::testing::Test {
protected:
    PdfInlineTextEditor* makeEditor(std::shared_ptr<PdfInlineTextDraft> draft, int rotation = 0)
    {
        // The rotation belongs to the page given to the editor, and page.size() follows it: a
        // quarter turn makes the view 842 × 1.5 units wide instead of 595 × 1.5. The editor is
        // laid out over that whole area, so view positions and page points differ by scale and
        // turn alone.
        const PdfViewerPage page(1, pdf::PdfRect{0, 0, 595, 842}, rotation, 842);
        PdfInlineTextEditor::Texts texts{QStringLiteral("Negrita"), QStringLiteral("Subrayado"), QStringLiteral("Marco"),
                                         QStringLiteral("Texto"),   QStringLiteral("Original"),  QStringLiteral("Solo texto nuevo"),
                                         QStringLiteral("Cancelar")};
        auto* editor = new PdfInlineTextEditor(std::move(draft), page, QRectF(QPointF(0, 0), page.size() * 1.5), texts,
                                               [this] { ++cancels; }, &host);
        host.resize(1000, 1400);
        editor->setGeometry(QRect(QPoint(0, 0), (page.size() * 1.5).toSize()));
        host.show();
        editor->show();
        return editor;
    }

    QWidget host;
    int cancels = 0;
};

// Takes one editor on an existing line and one on new text through the same controls, since what
// they offer and how they start depends on whether the draft has a hit.
TEST_F(InlineTextEditorTest, ControlsFollowTheKindOfDraft)
{
    auto line = std::make_shared<PdfInlineTextDraft>(kInlineTap, inlineHit(QStringLiteral("Hola mundo"), 11.5));
    PdfInlineTextEditor* editor = makeEditor(line);
    auto* font = editor->findChild<QComboBox*>(QStringLiteral("pdf-inline-font"));
    auto* size = editor->findChild<QComboBox*>(QStringLiteral("pdf-inline-size"));
    auto* bold = editor->findChild<QToolButton*>(QStringLiteral("pdf-inline-bold"));
    auto* underline = editor->findChild<QToolButton*>(QStringLiteral("pdf-inline-underline"));
    auto* frame = editor->findChild<QToolButton*>(QStringLiteral("pdf-inline-frame"));
    ASSERT_TRUE(font && size && bold && underline && frame);
    // An existing line has one entry more than the three fonts, "Original", which keeps the font
    // it has. New text has no original to keep, so its box lists three and starts with none
    // picked.
    EXPECT_EQ(font->count(), 4);
    EXPECT_EQ(font->currentText(), QStringLiteral("Original"));
    // The line's 11.5 points select no entry. The rounded 12 is shown as a placeholder, which
    // leaves the draft's own size untouched until the user picks one.
    EXPECT_EQ(size->currentIndex(), -1);
    EXPECT_EQ(size->placeholderText(), QStringLiteral("12"));
    for (QToolButton* button : {underline, frame}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), QStringLiteral("Solo texto nuevo"));
    }
    // bold has three states: unset keeps the line's weight, true and false impose one. The first
    // click moves it from unset to true, the second to false and not back to unset, so the draft
    // still counts as changed although the button is up again.
    bold->click();
    EXPECT_EQ(line->bold, std::optional(true));
    bold->click();
    EXPECT_EQ(line->bold, std::optional(false)) << "bold never returns to keeping the line's weight";
    EXPECT_FALSE(bold->isChecked());
    EXPECT_TRUE(line->hasChanges());
    // Emitting activated stands for the user's pick, but by itself it does not move the combo
    // box's index. The check of currentText below therefore shows that the editor puts the chosen
    // size in the box itself.
    size->activated(size->findText(QStringLiteral("72")));
    EXPECT_EQ(line->fontSize, 72);
    EXPECT_TRUE(line->fontSizeChanged);
    EXPECT_EQ(size->currentText(), QStringLiteral("72"));
    // One line: Return adds no second line.
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_EQ(line->controller()->blockCount(), 1);

    auto fresh = std::make_shared<PdfInlineTextDraft>(kInlineTap, std::nullopt);
    PdfInlineTextEditor* adding = makeEditor(fresh);
    auto* newFont = adding->findChild<QComboBox*>(QStringLiteral("pdf-inline-font"));
    EXPECT_EQ(newFont->count(), 3);
    EXPECT_EQ(newFont->currentIndex(), -1) << "nothing shown until a font is picked";
    EXPECT_EQ(adding->findChild<QComboBox*>(QStringLiteral("pdf-inline-size"))->currentText(), QStringLiteral("14"));
    auto* newUnderline = adding->findChild<QToolButton*>(QStringLiteral("pdf-inline-underline"));
    EXPECT_TRUE(newUnderline->isEnabled());
    EXPECT_EQ(newUnderline->toolTip(), QStringLiteral("Subrayado"));
    newUnderline->click();
    EXPECT_TRUE(fresh->underline);
    // New text grows with its lines.
    const double oneLine = adding->currentLayout().field.height();
    adding->field()->setFocus();
    QTest::keyClicks(adding->field(), QStringLiteral("uno"));
    QTest::keyClick(adding->field(), Qt::Key_Return);
    QTest::keyClicks(adding->field(), QStringLiteral("dos"));
    EXPECT_EQ(fresh->text(), QStringLiteral("uno\ndos"));
    EXPECT_NEAR(adding->currentLayout().field.height(), oneLine + 14 * 1.45 * 1.5, 1);

    // Escape is the editor's: it cancels and goes no further.
    QTest::keyClick(adding->field(), Qt::Key_Escape);
    // Escape and the cancel button end in the same callback, so the count goes to 1 and then to 2.
    // Both checks wait, because the callback need not run before the key press or click returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancels == 1; }, 60'000));
    adding->findChild<QToolButton*>(QStringLiteral("pdf-inline-cancel"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancels == 2; }, 60'000));
}

TEST_F(InlineTextEditorTest, FocusAndCaretGoUnderTheTapAfterTheFirstFrame)
{
    struct Case {
        double x;
        int caret;
    };
    // "Hola mundo" over 100 … 220: the left edge, about the space, past the right edge.
    for (const Case c : {Case{100, 0}, Case{153, 4}, Case{400, 10}}) {
        SCOPED_TRACE(c.x);
        PdfPageTap tap = kInlineTap;
        tap.x = c.x;
        auto line = std::make_shared<PdfInlineTextDraft>(tap, inlineHit(QStringLiteral("Hola mundo"), 12));
        PdfInlineTextEditor* editor = makeEditor(line);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->field()->hasFocus(); }, 60'000));
        EXPECT_NEAR(editor->field()->textCursor().position(), c.caret, 1);
        // Deleted before the next round, so that the old editor neither holds the focus nor covers
        // the one made next.
        delete editor;
    }
}

TEST_F(InlineTextEditorTest, QuarterTurnedPageShowsTheTextAtItsSizeOnScreen)
{
    auto line = std::make_shared<PdfInlineTextDraft>(kInlineTap, inlineHit(QStringLiteral("Hola"), 20));
    PdfInlineTextEditor* editor = makeEditor(line, 90);
    // The page is shown 842 points wide at 1.5 view units per point.
    EXPECT_EQ(editor->field()->styleSheet().contains(QStringLiteral("font-size: 30px")), true) << editor->field()->styleSheet().toStdString();
}

class InlineTextTabTest : public testing::InlineTextFixture {};

// The same miss has three explanations, chosen by what the page holds: text elsewhere on it, a
// scanned image without text, or nothing. After any of them the tool must be ready for another
// tap, with no lookup running and no draft held.
TEST_F(InlineTextTabTest, TapsThatFindNoTextSayWhyAndLeaveTheToolOn)
{
    const LibraryDocument text =
        importPdf(QStringLiteral("Carta.pdf"), testing::readFile(testing::sourceDir() + QStringLiteral("/testdata/engine/open/libreoffice_text.pdf")));
    const LibraryDocument mixed = importPdf(QStringLiteral("Mezcla.pdf"), testing::inlineTextMixedPagesPdf());
    ReaderDocumentPage* textTab = openReady(text);
    testing::run(textTab->editText());
    ASSERT_TRUE(textTab->flags().textSessionActive);
    EXPECT_FALSE(textTab->flags().addingText);

    struct Case {
        const char* name;
        bool mixedDocument;
        PdfPageTap tap;
        const char* key;
    };
    const std::vector<Case> cases{
        {"beside the words", false, {.pageIndex = 0, .x = 570, .y = 780, .pageWidth = 595.304, .pageHeight = 841.89}, "reader.tapOriginalText"},
        {"on the scan", true, {.pageIndex = 0, .x = 300, .y = 400, .pageWidth = 612, .pageHeight = 792}, "reader.textIsFlattened"},
        {"on the blank page", true, {.pageIndex = 1, .x = 300, .y = 400, .pageWidth = 612, .pageHeight = 792}, "reader.noOriginalText"},
    };
    // The mixed document is opened at the first case that needs it and used again by the next, so
    // the tap on the blank page also shows that the tool still answers after a failed one.
    ReaderDocumentPage* mixedTab = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderDocumentPage* tab = textTab;
        if (c.mixedDocument) {
            if (mixedTab == nullptr) {
                mixedTab = openReady(mixed);
                testing::run(mixedTab->editText());
            }
            tab = mixedTab;
        }
        // True says that the tool took the tap, not that it found text. The lookup finishes later,
        // which is why its message is waited for before the flags are read.
        EXPECT_TRUE(tab->handlePageTap(c.tap));
        READER_WAIT_FOR(message() == inlineSpanish(QLatin1String(c.key)));
        EXPECT_EQ(snackBars->waitingCount(), 0) << "the message replaces the one before";
        EXPECT_TRUE(tab->flags().textSessionActive);
        EXPECT_FALSE(tab->flags().lookingUpText);
        EXPECT_EQ(tab->heldTextDraft(), nullptr);
    }
}

TEST_F(InlineTextTabTest, AChangedLineIsWrittenQuietlyAndTheNextTapReadsTheNewDraft)
{
    const LibraryDocument acta = importPdf(QStringLiteral("Acta.pdf"), testing::labelledPdf("Acta", 1));
    ReaderDocumentPage* tab = openReady(acta);
    testing::run(tab->editText());
    clickPage(tab, 0, 80, 705);
    PdfInlineTextEditor* editor = editorOf(tab);
    ASSERT_NE(editor, nullptr);
    const std::shared_ptr<PdfInlineTextDraft> draft = tab->heldTextDraft();
    EXPECT_EQ(draft->text(), QStringLiteral("Acta p1"));
    READER_WAIT_FOR(editor->field()->hasFocus());
    // With the whole line selected, the typed text replaces it instead of being added at the
    // caret.
    editor->field()->selectAll();
    QTest::keyClicks(editor->field(), QStringLiteral("Acta firmada"));
    const QString before = message();

    // The same line again: the commit comes first, then the lookup reads the draft it wrote.
    EXPECT_TRUE(tab->handlePageTap({.pageIndex = 0, .x = 80, .y = 705, .pageWidth = 612, .pageHeight = 792}));
    // Compares the pointers, not the text: no draft may be held while the first is committed and
    // the line is looked up again, and the one that follows is a new object on the same line.
    READER_WAIT_FOR(tab->heldTextDraft() && tab->heldTextDraft() != draft);
    ASSERT_TRUE(tab->stagedFile().has_value());
    EXPECT_EQ(message(), before) << "each commit is quiet";
    EXPECT_EQ(tab->heldTextDraft()->text(), QStringLiteral("Acta firmada"));
    // A null string means that pdftotext could not run; the check of the written text is then left
    // out and the rest of the test still counts.
    const QString written = testing::inlinePdfText(*tab->stagedFile());
    if (!written.isNull()) {
        EXPECT_TRUE(written.contains(QStringLiteral("Acta firmada"))) << written.toStdString();
    }
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Acta-editado.pdf"));
}

TEST_F(InlineTextTabTest, AWordOnAQuarterTurnedPageShowsAtItsSizeOnScreen)
{
    const LibraryDocument mixed = importPdf(QStringLiteral("Mezcla.pdf"), testing::inlineTextMixedPagesPdf());
    ReaderDocumentPage* tab = openReady(mixed);
    testing::run(tab->viewer()->goToPage(3));
    testing::run(tab->editText());
    // The tap is given in the unrotated page, 612 × 792, although the screen shows it turned. The
    // line starts at (72, 700) with 24-point letters, so (100, 708) falls on its words. goToPage
    // counts pages from 1, pageIndex from 0, hence 3 and 2.
    EXPECT_TRUE(tab->handlePageTap({.pageIndex = 2, .x = 100, .y = 708, .pageWidth = 612, .pageHeight = 792}));
    PdfInlineTextEditor* editor = editorOf(tab);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(tab->heldTextDraft()->text(), QStringLiteral("Turned page words"));
    // The page is shown 792 points wide: the 24-point line at that scale.
    const double onScreen = 24 * editor->width() / 792.0;
    EXPECT_TRUE(editor->field()->styleSheet().contains(QStringLiteral("font-size: %1px").arg(std::lround(onScreen))))
        << editor->field()->styleSheet().toStdString();
    // The field lies over the line as the page shows it: turned, so taller than wide.
    EXPECT_GT(editor->currentLayout().field.height(), editor->currentLayout().field.width());
}

TEST_F(InlineTextTabTest, AWordOpensUnderTheTapAndLeavesWithoutWritingWhenUnchanged)
{
    const QString fixture = testing::sourceDir() + QStringLiteral("/testdata/engine/open/libreoffice_text.pdf");
    const std::vector<testing::InlineWordBox> words = testing::inlineWordsOf(fixture, 0);
    // The helper returns no words when pdftotext is missing. Its word boxes are the measure the
    // reader's own hits are compared with, so the test has nothing to go by without them.
    if (words.size() < 10) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    const LibraryDocument text = importPdf(QStringLiteral("Carta.pdf"), testing::readFile(fixture));
    ReaderDocumentPage* tab = openReady(text);
    testing::run(tab->editText());

    // The first word of the first line, by a real click.
    const testing::InlineWordBox first = words[0];
    clickPage(tab, 0, first.centerX(), first.centerY());
    PdfInlineTextEditor* editor = editorOf(tab);
    ASSERT_NE(editor, nullptr);
    const std::shared_ptr<PdfInlineTextDraft> draft = tab->heldTextDraft();
    ASSERT_TRUE(draft->hit.has_value());
    // The hit is the whole line and not the clicked word: its text starts with that word, and its
    // box spans the point clicked.
    EXPECT_TRUE(draft->text().startsWith(first.text));
    EXPECT_TRUE(draft->hit->left <= first.centerX() && first.centerX() <= draft->hit->right);
    READER_WAIT_FOR(editor->field()->hasFocus());

    // The tool keeps every key from the page: arrows and Page Down move the caret, not the page.
    const int scrolled = tab->viewer()->verticalScrollBar()->value();
    // The caret goes to the start first, so that the keys have somewhere to move it. They are sent
    // to whatever widget has the focus, not to the field by name, so a key that moved the focus
    // away would show in the checks below.
    QTextCursor start = editor->field()->textCursor();
    start.setPosition(0);
    editor->field()->setTextCursor(start);
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown}) {
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    EXPECT_EQ(tab->viewer()->verticalScrollBar()->value(), scrolled);
    EXPECT_GT(editor->field()->textCursor().position(), 0);
    EXPECT_EQ(QApplication::focusWidget(), editor->field());

    // A tap on the next line without a change writes nothing and opens that line.
    const auto second = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.top < first.bottom - 2; });
    ASSERT_NE(second, words.end());
    clickPage(tab, 0, second->centerX(), second->centerY());
    READER_WAIT_FOR(tab->heldTextDraft() && tab->heldTextDraft() != draft);
    EXPECT_FALSE(tab->stagedFile().has_value());
    // The draft is disposed after the next one is held. The test's own shared pointer keeps the
    // object alive, so its state can still be read here.
    READER_WAIT_FOR(draft->isDisposed());
    const std::shared_ptr<PdfInlineTextDraft> next = tab->heldTextDraft();
    EXPECT_NEAR(next->hit->top, second->top, 3);

    // All of it deleted: refused, the draft stays open.
    next->setText(QStringLiteral("   "));
    EXPECT_FALSE(testing::run(tab->commitInlineTextDraft(next, true)));
    EXPECT_EQ(message(), AppStrings::spanish().format(QStringLiteral("reader.cannotComplete"),
                                                      {{QStringLiteral("message"), inlineSpanish(QStringLiteral("reader.textToAdd"))}}));
    EXPECT_EQ(tab->heldTextDraft(), next);
    EXPECT_TRUE(tab->flags().textSessionActive);

    // Escape drops the draft and ends the tool.
    PdfInlineTextEditor* nextEditor = editorOf(tab);
    ASSERT_NE(nextEditor, nullptr);
    nextEditor->field()->setFocus();
    QTest::keyClick(nextEditor->field(), Qt::Key_Escape);
    READER_WAIT_FOR(!tab->flags().textSessionActive);
    EXPECT_EQ(tab->heldTextDraft(), nullptr);
    EXPECT_FALSE(tab->stagedFile().has_value());
}

TEST_F(InlineTextTabTest, AddedTextIsWrittenInTheBoxShownAndSaveCommitsItFirst)
{
    const LibraryDocument blank = addDocument(QStringLiteral("Nota.pdf"), 1);
    ReaderDocumentPage* tab = openReady(blank);
    testing::run(tab->addText());
    ASSERT_TRUE(tab->flags().addingText);

    clickPage(tab, 0, 120, 700);
    PdfInlineTextEditor* editor = editorOf(tab);
    ASSERT_NE(editor, nullptr);
    const std::shared_ptr<PdfInlineTextDraft> draft = tab->heldTextDraft();
    EXPECT_FALSE(draft->hit.has_value());
    auto* font = editor->findChild<QComboBox*>(QStringLiteral("pdf-inline-font"));
    // The picks are sent through the controls, as a user makes them, so the saved file also proves
    // that they reach the draft and not just the buttons.
    font->activated(font->findText(QStringLiteral("Times")));
    auto* size = editor->findChild<QComboBox*>(QStringLiteral("pdf-inline-size"));
    size->activated(size->findText(QStringLiteral("18")));
    for (const char* name : {"pdf-inline-bold", "pdf-inline-underline", "pdf-inline-frame"}) {
        editor->findChild<QToolButton*>(QLatin1String(name))->click();
    }
    READER_WAIT_FOR(editor->field()->hasFocus());
    QTest::keyClicks(editor->field(), QStringLiteral("Primera"));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    QTest::keyClicks(editor->field(), QStringLiteral("Segunda"));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    QTest::keyClicks(editor->field(), QStringLiteral("Tercera"));
    // Taken before saving, because saving commits and lets go of the draft. Three lines count as
    // four: 18 × 4 × 1.45 = 104.4 points.
    const PdfMarkRect shown = inline_text_layout::newTextBox(*draft);
    EXPECT_NEAR(shown.top - shown.bottom, 18 * 4 * 1.45, 1e-9);

    // Save commits the open draft first, quietly, then saves a new library document.
    const qsizetype before = repository.documents().size();
    testing::run(tab->saveCurrentPdf());
    EXPECT_FALSE(tab->flags().textSessionActive);
    EXPECT_EQ(tab->heldTextDraft(), nullptr);
    ASSERT_EQ(repository.documents().size(), before + 1);
    const QList<LibraryDocument> documents = repository.documents();
    // Saving adds a document and leaves the one opened in place, so the new one is found as the
    // document with another id.
    const auto found = std::find_if(documents.begin(), documents.end(), [&](const LibraryDocument& d) { return d.id() != blank.id(); });
    ASSERT_NE(found, documents.end());
    const LibraryDocument saved = *found;
    EXPECT_EQ(saved.name(), QStringLiteral("Nota-editado.pdf"));
    const QByteArray bytes = testing::readFile(repository.documentPath(saved));
    const auto document = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
    const auto annotations = document->page(0)->annotations();
    ASSERT_EQ(annotations->size(), 1U);
    const pdf::PdfAnnotation& annotation = *annotations->front();
    EXPECT_EQ(annotation.subtype(), "FreeText");
    // The box shown is measured from the corner of the visible page, the annotation's rectangle in
    // the page's own coordinates. Taking off the crop box's corner makes the two comparable even
    // where it is not at zero.
    const pdf::PdfRect crop = document->page(0)->cropBox();
    EXPECT_NEAR(annotation.rect().left - crop.left, shown.left, 1e-3);
    EXPECT_NEAR(annotation.rect().bottom - crop.bottom, shown.bottom, 1e-3);
    EXPECT_NEAR(annotation.rect().right - crop.left, shown.right, 1e-3);
    EXPECT_NEAR(annotation.rect().top - crop.bottom, shown.top, 1e-3);
    // A PDF number may be stored as a real or as an integer, so both are read. Anything else gives
    // −1, which none of the expected values come near.
    const auto number = [](const pdf::CosObjectPtr& object) {
        if (auto real = pdf::cosCast<pdf::CosReal>(object)) {
            return real->value();
        }
        auto integer = pdf::cosCast<pdf::CosInteger>(object);
        return integer ? static_cast<double>(integer->value()) : -1.0;
    };
    const auto colour = annotation.dictionary()->getAs<pdf::CosArray>("C");
    ASSERT_TRUE(colour && colour->size() == 3);
    // Colour parts are stored from 0 to 1, so 0x1F is 31 / 255 ≈ 0.1216. The tolerance of 0.001
    // lets rounded decimals pass but is smaller than one step of 1 / 255 ≈ 0.0039, so a
    // neighbouring shade would fail.
    EXPECT_NEAR(number(colour->at(0)), 0x1F / 255.0, 1e-3);
    EXPECT_NEAR(number(colour->at(1)), 0x37 / 255.0, 1e-3);
    EXPECT_NEAR(number(colour->at(2)), 0x60 / 255.0, 1e-3);
    const auto border = annotation.dictionary()->getAs<pdf::CosDictionary>("BS");
    ASSERT_TRUE(border);
    EXPECT_NEAR(number(border->get("W")), 1.2, 1e-9);
    const QString written = testing::inlinePdfText(repository.documentPath(saved));
    if (!written.isNull()) {
        EXPECT_TRUE(written.contains(QStringLiteral("Segunda"))) << written.toStdString();
    }
}

TEST_F(InlineTextTabTest, ATapElsewhereCommitsQuietlyAndOpensTheNextBox)
{
    const LibraryDocument blank = addDocument(QStringLiteral("Nota.pdf"), 1);
    ReaderDocumentPage* tab = openReady(blank);
    testing::run(tab->addText());
    clickPage(tab, 0, 80, 760);
    PdfInlineTextEditor* editor = editorOf(tab);
    ASSERT_NE(editor, nullptr);
    const std::shared_ptr<PdfInlineTextDraft> first = tab->heldTextDraft();
    READER_WAIT_FOR(editor->field()->hasFocus());
    QTest::keyClicks(editor->field(), QStringLiteral("Recibido"));
    const QString before = message();

    // The first box holds one line and reaches from 760 down to about 760 − 40.6 = 719.4. A click
    // at 700 therefore lands on the page below it and not in the open field.
    clickPage(tab, 0, 80, 700);
    READER_WAIT_FOR(tab->heldTextDraft() && tab->heldTextDraft() != first);
    ASSERT_TRUE(tab->stagedFile().has_value());
    EXPECT_EQ(message(), before) << "each commit is quiet";
    EXPECT_TRUE(tab->flags().textSessionActive);
    EXPECT_TRUE(tab->flags().addingText);
    // The click is rounded to a whole view position, so the draft's y may be slightly off the 700
    // asked for.
    EXPECT_NEAR(tab->heldTextDraft()->y, 700, 2) << "opened at the second tap";
    const QString written = testing::inlinePdfText(*tab->stagedFile());
    if (!written.isNull()) {
        EXPECT_TRUE(written.contains(QStringLiteral("Recibido"))) << written.toStdString();
    }
    READER_WAIT_FOR(first->isDisposed());

    // Cancel drops only the open draft: the commit stays staged.
    const QString staged = *tab->stagedFile();
    tab->cancelInlineText();
    EXPECT_FALSE(tab->flags().textSessionActive);
    EXPECT_EQ(tab->stagedFile(), staged);
}

TEST_F(InlineTextTabTest, NewTextOfSpacesIsDroppedQuietlyAndSaveWaitsForALookup)
{
    const LibraryDocument blank = addDocument(QStringLiteral("Nota.pdf"), 1);
    ReaderDocumentPage* tab = openReady(blank);
    testing::run(tab->addText());
    EXPECT_TRUE(tab->handlePageTap({.pageIndex = 0, .x = 100, .y = 600, .pageWidth = 595, .pageHeight = 842}));
    READER_WAIT_FOR(tab->heldTextDraft() != nullptr);
    const std::shared_ptr<PdfInlineTextDraft> draft = tab->heldTextDraft();
    draft->setText(QStringLiteral("   "));
    const QString before = message();
    // Having nothing to write counts as success: finishing returns true, ends the tool, and
    // neither stages a file nor shows a message.
    EXPECT_TRUE(testing::run(tab->finishInlineTextEditing()));
    EXPECT_FALSE(tab->flags().textSessionActive);
    EXPECT_FALSE(tab->stagedFile().has_value());
    EXPECT_EQ(message(), before);

    // Save while a lookup runs does nothing.
    testing::run(tab->editText());
    // The flag is raised by hand to hold the tab in the middle of a lookup, which a real one would
    // leave too soon to test. Finishing then returns false, and saving, which has to finish the
    // text first, leaves the tool on.
    tab->flags().lookingUpText = true;
    EXPECT_FALSE(testing::run(tab->finishInlineTextEditing()));
    testing::run(tab->saveCurrentPdf());
    EXPECT_TRUE(tab->flags().textSessionActive);
    tab->flags().lookingUpText = false;
}

TEST_F(InlineTextTabTest, ASignedDocumentRefusesTheWriteAndTheDraftStaysOpen)
{
    // The document counts as signed by its structure: a signature field whose value is a signature
    // dictionary, with a single zero byte as contents. The form refers to its field as object 4,
    // so the extra object has to keep that number.
    const LibraryDocument signedDocument =
        importPdf(QStringLiteral("Firmado.pdf"),
                  testing::labelledPdf("Firmado", 1, "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
                                       {"<< /FT /Sig /T (firma) /V << /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >> >>"}));
    ReaderDocumentPage* tab = openReady(signedDocument);
    testing::run(tab->addText());
    EXPECT_TRUE(tab->handlePageTap({.pageIndex = 0, .x = 100, .y = 600, .pageWidth = 612, .pageHeight = 792}));
    READER_WAIT_FOR(tab->heldTextDraft() != nullptr);
    const std::shared_ptr<PdfInlineTextDraft> draft = tab->heldTextDraft();
    draft->setText(QStringLiteral("Visto"));

    EXPECT_FALSE(testing::run(tab->finishInlineTextEditing()));
    EXPECT_EQ(message(), AppStrings::spanish().format(QStringLiteral("reader.cannotComplete"),
                                                      {{QStringLiteral("message"), inlineSpanish(QStringLiteral("feedback.unsupported"))}}));
    // A refused write must not cost the user the typed text: the very same draft is still held,
    // the tool is on, and the committing flag is down again.
    EXPECT_EQ(tab->heldTextDraft(), draft);
    EXPECT_TRUE(tab->flags().textSessionActive);
    EXPECT_FALSE(tab->flags().committingText);
    EXPECT_FALSE(tab->stagedFile().has_value());
}

} // namespace
} // namespace app
