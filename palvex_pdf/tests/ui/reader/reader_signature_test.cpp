// Guards the tab's signature tool and image placement on real PDFs, driven as the user drives
// them: ink that lands outside the box the user confirmed, sideways or upside down on a turned
// page, a failed apply that loses the placement or hides the failure, the sign button opening a
// panel a narrow window cannot show, panel buttons acting while a placement is open, and a
// damaged picture that can still be applied.
#include "reader_file_actions_fixture.h"

#include "support/pointer_drag.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/annotation_manager.h"
#include "palvex_pdf/ui/reader/pdf_inline_image_placement.h"
#include "palvex_pdf/ui/reader/pdf_inline_signature_placement.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"

#include <QLabel>
#include <QProcess>

namespace app {
namespace {

// The cases work the tab through its widgets and then judge the staged file with outside tools, so
// a mistake shared by the app's writer and reader still shows. They need qpdf to turn pages,
// pdftoppm to render them, and python3 with pikepdf to read annotations. Boxes are measured in
// points of the page as displayed, with y running down, while annotation rectangles have y running
// up.
class ReaderSignatureTest : public testing::ReaderFileActionsFixture {
protected:
    // A one-page A4 library document, turned by `rotation` degrees (qpdf sets /Rotate).
    LibraryDocument a4Document(const QString& name, int rotation = 0)
    {
        const pdf::Bytes bytes = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, 1);
        // This constructor copies the bytes, so the array does not depend on the vector it was
        // made from.
        QByteArray pdfBytes(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        if (rotation != 0) {
            // The rotation is part of both names, so a case that turns several documents keeps
            // their files apart.
            const QString plain = folder.file(QStringLiteral("plain-%1.pdf").arg(rotation));
            const QString turned = folder.file(QStringLiteral("turned-%1.pdf").arg(rotation));
            testing::writeFile(plain, pdfBytes);
            // execute() blocks until qpdf ends and returns its exit code, or a negative number if
            // it could not start or crashed. The plus sign turns the page relative to the rotation
            // it already has.
            EXPECT_EQ(QProcess::execute(QStringLiteral("qpdf"), {QStringLiteral("--rotate=+%1").arg(rotation), plain, turned}), 0);
            pdfBytes = testing::readFile(turned);
        }
        // The PDF goes in through the library's own import as a stream of one chunk, and run()
        // waits for the stored document.
        return testing::run(repository.importStream(singleChunk(pdfBytes), name, LibraryImportOptions{}));
    }

    QWidget* signatureDialog() { return dialogNamed(QStringLiteral("signature-dialog")); }

    // Draws on the open dialog's canvas with the pointer: a press, moves, a release per stroke.
    void drawStrokes(const std::vector<std::vector<QPointF>>& strokes)
    {
        QWidget* dialog = signatureDialog();
        ASSERT_NE(dialog, nullptr);
        auto* surface = dialog->findChild<QWidget*>(QStringLiteral("signature-draw-surface"));
        ASSERT_NE(surface, nullptr);
        // A stroke may hold a single point, which leaves a dot.
        for (const auto& points : strokes) {
            testing::dragThrough(surface, points);
        }
        // Choosing the location ends the dialog and starts the placement, so callers go on with
        // signatureEditor().
        clickIn(QStringLiteral("signature-dialog"), QStringLiteral("signature-choose-location"));
    }

    static PdfInlineSignaturePlacement* signatureEditor(ReaderDocumentPage& tab)
    {
        // The lambda assigns this on each poll. After five seconds without success the result is
        // null if no editor exists, or the editor that exists but is not visible, so callers check
        // for null first.
        PdfInlineSignaturePlacement* editor = nullptr;
        (void)QTest::qWaitFor([&] { return (editor = tab.findChild<PdfInlineSignaturePlacement*>()) != nullptr && editor->isVisible(); }, 5000);
        return editor;
    }

    // Confirms and waits until the placement is gone (applied) or its confirm ended.
    static void confirm(ReaderDocumentPage& tab, PdfInlinePlacement& editor)
    {
        QTest::mouseClick(editor.confirmButton(), Qt::LeftButton);
        // A successful apply removes the editor while this function is still waiting. The guarded
        // pointer turns null at that moment, so applying() is not called on a deleted object.
        const QPointer<PdfInlinePlacement> shown(&editor);
        // Success empties the slot. A failure keeps the value, so the second half of the condition
        // ends the wait once the editor has stopped applying.
        READER_WAIT_FOR(!tab.signaturePlacement().holdsValue() || (shown && !shown->applying()));
        // The tab's edit must be over as well before callers look at the staged file or confirm
        // again.
        READER_WAIT_FOR(!tab.flags().editing);
    }

    // The page rendered by pdftoppm at 72 dpi (one pixel per point), as displayed.
    QImage render(const QString& pdf)
    {
        // Each render overwrites the last one under the same name. That works because the image is
        // read into memory before returning.
        const QString stem = folder.file(QStringLiteral("render"));
        // With -singlefile only one page is written and no page number is added, so the file is
        // exactly the stem plus .png.
        EXPECT_EQ(QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                                 QStringLiteral("-singlefile"), pdf, stem}),
                  0);
        return QImage(stem + QStringLiteral(".png"));
    }

    // What a Python snippet prints about the first annotation (`a`) of the first page, read by
    // pikepdf.
    static std::string pikepdfAnswer(const QString& pdf, const QString& code)
    {
        QProcess python;
        // Python's errors join its output, so a missing annotation or a failed import appears as a
        // traceback in the comparison that fails.
        python.setProcessChannelMode(QProcess::MergedChannels);
        // With -c, the argument after the code becomes sys.argv[1], which is where the snippet
        // finds the PDF.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("import pikepdf,sys\np=pikepdf.open(sys.argv[1])\na=p.pages[0].Annots[0]\n") + code, pdf});
        EXPECT_TRUE(python.waitForFinished(30000));
        // trimmed() drops the newline that print adds, so callers compare the bare text.
        return python.readAllStandardOutput().trimmed().toStdString();
    }

    // The bounds of the dark blue ink in a render.
    static QRect inkBounds(const QImage& image)
    {
        // Starts null, and uniting a null rectangle with a pixel gives just that pixel. An image
        // without ink therefore returns an empty rectangle, which callers check.
        QRect bounds;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The written colour is 31, 55, 96: red is below 144 and blue exceeds it by 65,
                // more than the 24 needed. White fails on red. A smoothed edge pixel counts from
                // about half coverage, where red has risen to 143.
                if (c.red() < 0x90 && c.blue() > c.red() + 0x18) {
                    bounds |= QRect(x, y, 1, 1);
                }
            }
        }
        return bounds;
    }
};

TEST_F(ReaderSignatureTest, DrawnSignatureIsPlacedMovedResizedAndWrittenAsInkInsideTheBox)
{
    const LibraryDocument contrato = a4Document(QStringLiteral("Contrato.pdf"));
    ReaderDocumentPage* tab = openDocument(contrato);
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-desktop-sign-button")), Qt::LeftButton);
    READER_WAIT_FOR(tab->findChild<QWidget*>(QStringLiteral("reader-signature-panel")) != nullptr);
    EXPECT_TRUE(tab->signaturePanelOpen);
    // Nothing may open yet: in a wide window the dialog waits for the create button of a slot.
    EXPECT_EQ(topDialog(), nullptr) << "a wide window shows the panel first";
    auto* create = tab->findChild<QAbstractButton*>(QStringLiteral("signature-slot-signature-create"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(tab->findChild<QWidget*>(QStringLiteral("signature-slot-signature-place")), nullptr) << "an empty slot has nothing to place";
    QTest::mouseClick(create, Qt::LeftButton);
    // The strokes span x = 20 to 420 on the canvas, and the second is a single dot. The width
    // check at the end builds on that span.
    drawStrokes({{QPointF(20, 40), QPointF(120, 90), QPointF(220, 50), QPointF(420, 120)}, {QPointF(300, 20)}});

    PdfInlineSignaturePlacement* editor = signatureEditor(*tab);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(tab->desktopSignature);
    EXPECT_EQ(editor->drawing(), tab->desktopSignature) << "the slot and the placement share the drawing";
    // The place button appears only once the slot holds a drawing, so this waits for the panel to
    // catch up.
    READER_WAIT_FOR(tab->findChild<QWidget*>(QStringLiteral("signature-slot-signature-place")) != nullptr);
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("signature-slot-signature-kind"))->text(), QStringLiteral("Dibujar"));

    const QRectF start = editor->box();
    // The box is moved up and left first, then narrowed by pulling its handle left, so both
    // position and width differ from the start and a writer using the starting box would be
    // caught.
    testing::dragBy(editor->boxWidget(), QPoint(-120, -200));
    testing::dragBy(editor->handle(), QPoint(-30, 0));
    const QRectF placed = editor->box();
    EXPECT_LT(placed.left(), start.left());
    EXPECT_LT(placed.width(), start.width());
    ASSERT_TRUE(tab->signaturePlacement().value()->rect);
    EXPECT_EQ(*tab->signaturePlacement().value()->rect, placed) << "the tab keeps the box it was told";

    // Confirming stages a file under a new pending name; the tab reports it as ready to save.
    confirm(*tab, *editor);
    ASSERT_TRUE(tab->stagedFile());
    EXPECT_FALSE(tab->signaturePlacement().holdsValue());
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Contrato-firmado.pdf"));
    EXPECT_EQ(message(), AppStrings::spanish().t(QStringLiteral("reader.editReadyToSave")));

    const QList<PdfAnnotationInfo> annotations = testing::run(PdfAnnotationManager().list(*tab->stagedFile()));
    ASSERT_EQ(annotations.size(), 1);
    EXPECT_EQ(annotations[0].subtype, QStringLiteral("Ink"));
    // The confirmed box in PDF space (the page is shown at its size, unturned): y up from 842.
    const pdf::PdfRect ink = annotations[0].rect;
    // The annotation's rectangle may reach past the box by the pen, since the stroke has width
    // around its points. The value equals the line width read back at the end of the case.
    const double halfPen = 2.3;
    EXPECT_GE(ink.left, placed.left() - halfPen);
    EXPECT_LE(ink.right, placed.right() + halfPen);
    // PDF counts y from the foot of the page, so the box's bottom edge gives the lower limit: a
    // bottom at 700 on screen is 842 - 700 = 142 in the file.
    EXPECT_GE(ink.bottom, 842 - placed.bottom() - halfPen);
    EXPECT_LE(ink.top, 842 - placed.top() + halfPen);
    // The strokes cover 400 of the canvas's 440 units, about 91 % of the box, so 80 % leaves a
    // margin but catches ink shrunk or squeezed to one side.
    EXPECT_GT(ink.right - ink.left, placed.width() * 0.8) << "the strokes span the box";

    // Colour and width as the writer sets them, read back by pikepdf.
    EXPECT_EQ(pikepdfAnswer(*tab->stagedFile(), QStringLiteral("print([round(float(v)*255) for v in a.C], float(a.BS.W))")),
              "[31, 55, 96] 2.3");
}

TEST_F(ReaderSignatureTest, AFailedApplyKeepsThePlacementWithItsBannerAndTheNextOneSucceeds)
{
    ReaderDocumentPage* tab = openDocument(a4Document(QStringLiteral("Acta.pdf")));
    const auto drawing = std::make_shared<const SignatureDrawing>(std::vector<SignatureDrawing::Stroke>{{QPointF(10, 10), QPointF(200, 80)}},
                                                                  QSizeF(440, 160), true, 0.42, std::nullopt);
    // The slot is filled by hand too, because the end of the case checks that applying leaves it
    // alone.
    tab->desktopSignature = drawing;
    tab->useDesktopSignature(drawing);
    PdfInlineSignaturePlacement* editor = signatureEditor(*tab);
    ASSERT_NE(editor, nullptr);
    // Another operation of the tab runs: the session stages nothing.
    tab->flags().exporting = true;
    // Returns through the failure half of the wait in confirm(): the value is still held but
    // applying has ended.
    confirm(*tab, *editor);
    EXPECT_TRUE(editor->applyFailed());
    EXPECT_TRUE(editor->errorBanner()->isVisible());
    // Both buttons must work again after the failure, or the user could neither retry nor leave.
    EXPECT_TRUE(editor->confirmButton()->isEnabled());
    EXPECT_TRUE(editor->cancelButton()->isEnabled());
    EXPECT_FALSE(tab->stagedFile());
    EXPECT_TRUE(tab->signaturePlacement().holdsValue());

    tab->flags().exporting = false;
    // The same editor is confirmed again, so the failed attempt must not have replaced it or used
    // up its drawing.
    confirm(*tab, *editor);
    EXPECT_TRUE(tab->stagedFile());
    EXPECT_FALSE(tab->signaturePlacement().holdsValue());
    // Compares shared pointers, so it has to be the very same drawing and not an equal copy.
    EXPECT_EQ(tab->desktopSignature, drawing) << "the slot keeps its drawing";
}

TEST_F(ReaderSignatureTest, NarrowWindowGoesStraightToTheDialogAndPanelButtonsWaitForThePlacement)
{
    // Narrowed before the document opens, so the sign button already meets a window without room
    // for the panel.
    window.resize(700, 760);
    ReaderDocumentPage* tab = openDocument(a4Document(QStringLiteral("Acta.pdf")));
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-desktop-sign-button")), Qt::LeftButton);
    // No slot button was pressed. drawStrokes() fails without an open dialog, so it also proves
    // that the sign button opened one.
    drawStrokes({{QPointF(20, 40), QPointF(200, 90)}});
    PdfInlineSignaturePlacement* editor = signatureEditor(*tab);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(tab->signaturePanelOpen) << "marked open";
    const auto* panel = tab->findChild<QWidget*>(QStringLiteral("reader-signature-panel"));
    // The panel may be left out or merely hidden; either counts as not shown.
    EXPECT_TRUE(panel == nullptr || !panel->isVisible()) << "but not shown at this width";

    // Moved off its starting place so that a placement started afresh would be recognised by its
    // box.
    testing::dragBy(editor->boxWidget(), QPoint(-40, -40));
    const QRectF moved = editor->box();
    window.resize(1100, 760);
    // No click is needed here: the panel was already marked open and appears once there is room.
    READER_WAIT_FOR(tab->findChild<QWidget*>(QStringLiteral("reader-signature-panel")) != nullptr &&
                    tab->findChild<QWidget*>(QStringLiteral("reader-signature-panel"))->isVisible());
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("signature-slot-signature-create")), Qt::LeftButton);
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("signature-slot-signature-place")), Qt::LeftButton);
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("signature-slot-initials-create")), Qt::LeftButton);
    // Gives a dialog that a click might have queued the chance to open before its absence is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(topDialog(), nullptr) << "no dialog while a placement is shown";
    ASSERT_TRUE(tab->signaturePlacement().value()->rect);
    EXPECT_EQ(*tab->signaturePlacement().value()->rect, moved) << "the placement was not started again";

    // The checks follow with no wait, so cancelling has to empty the slot during the click itself.
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(tab->signaturePlacement().holdsValue());
    EXPECT_FALSE(tab->stagedFile()) << "cancelling leaves the document";
    // The same button that did nothing during the placement must now open the dialog, which shows
    // that the placement was what held it back.
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("signature-slot-initials-create")), Qt::LeftButton);
    drawStrokes({{QPointF(20, 40), QPointF(100, 90)}});
    READER_WAIT_FOR(tab->desktopInitials);
    EXPECT_DOUBLE_EQ(tab->desktopInitials->widthFraction(), 0.18);
    // Fetched again, because the earlier pointer belongs to the cancelled placement.
    editor = signatureEditor(*tab);
    ASSERT_NE(editor, nullptr);
    // On an A4 page about 595 points wide, the box starts at roughly 107 points.
    EXPECT_NEAR(editor->box().width(), 0.18 * editor->pageSize().width(), 1e-9) << "initials start at 18 % of the page width";
}

// On a turned page the ink must show as the user saw it in the box: a line along the top of the
// canvas stays a horizontal line at the top of the box in the rendered page.
TEST_F(ReaderSignatureTest, InkOnTurnedPagesRendersUprightWhereTheBoxWas)
{
    // The quarter turn swaps width and height, while the half turn keeps them but reverses both
    // directions, so together they catch different mistakes.
    for (const int rotation : {90, 180}) {
        ReaderDocumentPage* tab = openDocument(a4Document(QStringLiteral("Girado-%1.pdf").arg(rotation), rotation));
        // A single line at y = 16 of 160, a tenth of the way down. Being off centre, it would land
        // near the bottom if written upside down, and stand upright if written sideways.
        const auto drawing = std::make_shared<const SignatureDrawing>(
            std::vector<SignatureDrawing::Stroke>{{QPointF(20, 16), QPointF(420, 16)}}, QSizeF(440, 160), true, 0.42, std::nullopt);
        tab->useDesktopSignature(drawing);
        PdfInlineSignaturePlacement* editor = signatureEditor(*tab);
        ASSERT_NE(editor, nullptr);
        const QSizeF page = editor->pageSize();
        EXPECT_EQ(page.width() > page.height(), rotation == 90) << "the page as displayed";
        // Read before confirming, because the editor goes away once the signature is applied.
        const QRectF box = editor->box();
        confirm(*tab, *editor);
        ASSERT_TRUE(tab->stagedFile()) << rotation;
        const QImage shot = render(*tab->stagedFile());
        // The render must have the displayed page's size, or its pixels could not be compared
        // directly with the box's points.
        ASSERT_NEAR(shot.width(), page.width(), 1) << rotation;
        ASSERT_NEAR(shot.height(), page.height(), 1) << rotation;
        const QRect ink = inkBounds(shot);
        ASSERT_FALSE(ink.isEmpty()) << rotation;
        EXPECT_GT(ink.width(), 5 * ink.height()) << "a horizontal line at " << rotation;
        EXPECT_NEAR(ink.center().y(), box.top() + box.height() * 0.1, 4) << "at the box's top at " << rotation;
        // The canvas's 440 units stretch over the box's width. In a box 250 wide the line should
        // run from about 11 (250 * 20 / 440) to about 239 (250 * 420 / 440) from its left edge.
        EXPECT_NEAR(ink.left(), box.left() + box.width() * 20 / 440, 4) << rotation;
        EXPECT_NEAR(ink.right(), box.left() + box.width() * 420 / 440, 4) << rotation;
    }
}

TEST_F(ReaderSignatureTest, TypedSignatureBecomesTimesItalicTextInTheBox)
{
    ReaderDocumentPage* tab = openDocument(a4Document(QStringLiteral("Poder.pdf")));
    // No strokes and a text: that is what makes the result a FreeText annotation and not Ink.
    const auto drawing = std::make_shared<const SignatureDrawing>(std::vector<SignatureDrawing::Stroke>{}, QSizeF(440, 160), true, 0.42,
                                                                  std::optional<QString>(QStringLiteral("Ana Ruiz")));
    tab->useDesktopSignature(drawing);
    PdfInlineSignaturePlacement* editor = signatureEditor(*tab);
    ASSERT_NE(editor, nullptr);
    const QRectF box = editor->box();
    // Kept along with the box for the y conversion, since the editor is gone after a successful
    // confirm.
    const double pageHeight = editor->pageSize().height();
    confirm(*tab, *editor);
    ASSERT_TRUE(tab->stagedFile());
    const QList<PdfAnnotationInfo> annotations = testing::run(PdfAnnotationManager().list(*tab->stagedFile()));
    ASSERT_EQ(annotations.size(), 1);
    EXPECT_EQ(annotations[0].subtype, QStringLiteral("FreeText"));
    // Through the page's rectangle on screen, rounded to pixels: within half a point.
    EXPECT_NEAR(annotations[0].rect.left, box.left(), 0.5);
    EXPECT_NEAR(annotations[0].rect.right, box.right(), 0.5);
    EXPECT_NEAR(annotations[0].rect.top, pageHeight - box.top(), 0.5);
    EXPECT_NEAR(annotations[0].rect.bottom, pageHeight - box.bottom(), 0.5);
    // Lists the fonts of the annotation's own appearance, so the exact match also rules out any
    // second font.
    EXPECT_EQ(pikepdfAnswer(*tab->stagedFile(), QStringLiteral("f=a.AP.N.Resources.Font\nprint(sorted(str(f[k].BaseFont) for k in f.keys()))")),
              "['/Times-Italic']");
}

// A picture whose left half is red and right half blue, placed at the displayed right edge of a
// page turned a quarter: there its unrotated top lies beyond the displayed height, so a page size
// passed as displayed would clamp it elsewhere.
TEST_F(ReaderSignatureTest, PictureOnAQuarterTurnedPageLandsUprightWhereTheBoxWas)
{
    ReaderDocumentPage* tab = openDocument(a4Document(QStringLiteral("Plano.pdf"), 90));
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // Columns 0 to 49 become red and 50 to 99 stay blue, so the order of the colours tells which
    // way the picture landed.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 50; ++x) {
            picture.setPixelColor(x, y, Qt::red);
        }
    }
    const QString path = folder.file(QStringLiteral("mitades.png"));
    ASSERT_TRUE(picture.save(path));
    // The answer has to be queued before insertImage() asks for a file.
    panels.choose(path);
    testing::run(tab->insertImage());
    PdfInlineImagePlacement* editor = nullptr;
    // Waits for the aspect ratio too, because the box takes the picture's shape only after the
    // load, and dragging earlier would measure a box that still changes.
    READER_WAIT_FOR((editor = tab->findChild<PdfInlineImagePlacement*>()) != nullptr && editor->aspectRatio());
    // Far more than the page is wide, so the box is stopped by the page's right edge, as the check
    // below confirms.
    testing::dragBy(editor->boxWidget(), QPoint(2000, 0));
    const QRectF box = editor->box();
    EXPECT_NEAR(box.right(), editor->pageSize().width(), 1e-9) << "at the right edge as displayed";
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    // confirm() watches the signature slot, which is empty here, so the wait is spelled out for
    // the image slot.
    READER_WAIT_FOR(!tab->imagePlacement().holdsValue() || !tab->flags().editing);
    READER_WAIT_FOR(!tab->flags().editing);
    ASSERT_TRUE(tab->stagedFile());
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Plano-editado.pdf"));

    const QImage shot = render(*tab->stagedFile());
    QRect red;
    QRect blue;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Only nearly pure colours count. A pixel blended half and half at the seam, about 128
            // red and 128 blue, falls into neither rectangle.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                red |= QRect(x, y, 1, 1);
            } else if (c.blue() > 200 && c.red() < 60 && c.green() < 60) {
                blue |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(red.isEmpty());
    ASSERT_FALSE(blue.isEmpty());
    // Allows a pixel of overlap at the seam. Turned sideways, both colours would span the full
    // width; upside down, red would lie on the right.
    EXPECT_LT(red.right(), blue.left() + 2) << "red left of blue: upright";
    const QRect both = red | blue;
    // Both halves together must fill the box, which checks position and size at once; 3 points
    // cover rounding and smoothed edges.
    EXPECT_NEAR(both.left(), box.left(), 3);
    EXPECT_NEAR(both.right(), box.right(), 3);
    EXPECT_NEAR(both.top(), box.top(), 3);
    EXPECT_NEAR(both.bottom(), box.bottom(), 3);
}

TEST_F(ReaderSignatureTest, DamagedPictureShowsItsErrorAndCanOnlyBeCancelled)
{
    ReaderDocumentPage* tab = openDocument(a4Document(QStringLiteral("Acta.pdf")));
    const QString damaged = folder.file(QStringLiteral("foto.jpg"));
    // The extension suits the picker's filter, so the damage is noticed only when the picture is
    // decoded.
    testing::writeFile(damaged, "\xff\xd8\xff not a picture");
    panels.choose(damaged);
    testing::run(tab->insertImage());
    // Stops here if the picker was not asked exactly once, since the next check reads the first
    // request.
    ASSERT_EQ(panels.requests().size(), 1U);
    EXPECT_EQ(panels.requests()[0].types,
              (std::vector<FileTypeGroup>{{QStringLiteral("Imagen"), {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")}}}));
    PdfInlineImagePlacement* editor = nullptr;
    // A failed load also ends loading, so this wait finishes without a ratio ever being set.
    READER_WAIT_FOR((editor = tab->findChild<PdfInlineImagePlacement*>()) != nullptr && !editor->loadingImage());
    EXPECT_TRUE(editor->imageFailed());
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    EXPECT_TRUE(tab->fileBusy()) << "the placement holds the tab";
    // Returns without asking the picker, so the count of requests stays at one.
    testing::run(tab->insertImage());
    EXPECT_EQ(panels.requests().size(), 1U) << "no second placement while one is shown";
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(tab->imagePlacement().holdsValue());
    // Cancelling must release the tab, or it would stay busy with no placement left to close.
    EXPECT_FALSE(tab->fileBusy());
}

} // namespace
} // namespace app
