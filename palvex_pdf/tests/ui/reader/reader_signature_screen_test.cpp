// The signature tool and the image placement over a real tab: the signature dialog in both modes,
// a signature placed over the page beside the panel holding a drawn signature and typed initials,
// and a picture being placed.
#include "reader_tab_screen.h"
#include "support/pointer_drag.h"

#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/pdf_inline_image_placement.h"
#include "palvex_pdf/ui/reader/pdf_inline_signature_placement.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace app::testing {
namespace {

// A signature as a hand would draw it on the dialog's 440 x 160 canvas.
std::vector<SignatureDrawing::Stroke> handwriting()
{
    // Both strokes stay inside the 440 x 160 canvas. The first runs from x = 30 to 330 as a wave
    // fading to half its height. It peaks near y = 54 (95 - 45 * 0.91 at t = 0.17) and dips to
    // about y = 128.
    std::vector<SignatureDrawing::Stroke> strokes(2);
    for (int i = 0; i <= 60; ++i) {
        const double t = i / 60.0;
        strokes[0].emplace_back(30 + 300 * t, 95 - 45 * std::sin(t * 9.0) * (1 - t * 0.5));
    }
    // The second stroke is a flourish under the first, from x = 60 to 390, with y between 122 and
    // 134.
    for (int i = 0; i <= 20; ++i) {
        strokes[1].emplace_back(60 + 330 * i / 20.0, 128 + 6 * std::sin(i / 3.0));
    }
    return strokes;
}

// The cases share the tab and the tasks kept by the base class. Each one opens a document through
// showWholePage(), brings up a dialog or a placement, captures the screen, and then measures
// widgets by their object names.
class ReaderSignatureScreen : public ReaderTabScreen {
protected:
    // The whole page in view, so the foot of the page (where a signature starts) shows.
    ReaderDocumentPage* showWholePage(const LibraryDocument& document)
    {
        ReaderDocumentPage* tab = showTab(document);
        // The zoom is set once showTab() has waited for the document to be ready. The settle()
        // after it lets the new layout take effect before anything is measured.
        tab->viewer()->setZoom(0.55);
        settle();
        return tab;
    }

    void drawOnDialog()
    {
        // A failed ASSERT leaves only this helper, so the calling case runs on and its own checks
        // fail after it.
        auto* surface = find(QStringLiteral("signature-draw-surface"));
        ASSERT_NE(surface, nullptr);
        for (const SignatureDrawing::Stroke& stroke : handwriting()) {
            // The points are canvas coordinates used unchanged as positions on the surface, so the
            // strokes fit only while the canvas keeps its 440 x 160 size, which the case checks.
            dragThrough(surface, stroke);
        }
        settle();
    }
};

TEST_F(ReaderSignatureScreen, SignatureDialogInBothModes)
{
    ReaderDocumentPage* tab = showWholePage(addDocument(QStringLiteral("Contrato de servicios.pdf")));
    // The task lasts as long as the dialog, so it is stored and not waited for; waiting here would
    // block the case that has to work the dialog. The base destructor finishes the dialog before
    // the stored tasks go.
    actions_.push_back(tab->createDesktopSignature(false));
    waitFor(QStringLiteral("signature-dialog"));
    drawOnDialog();
    capture(QStringLiteral("reader-signature-dialog-draw"));
    expectSound();
    expectCentred(QStringLiteral("signature-dialog"));
    EXPECT_EQ(rectOf(QStringLiteral("signature-canvas")).size(), QSize(440, 160));
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("signature-choose-location"))->isEnabled());
    EXPECT_NE(find(QStringLiteral("signature-clear")), nullptr);

    QTest::mouseClick(find<QToolButton>(QStringLiteral("signature-input-mode-type")), Qt::LeftButton);
    // The name belongs to a wrapper around the line edit, hence the second search inside it.
    auto* field = find(QStringLiteral("signature-typed-input"))->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("Ana María Ruiz"));
    settle();
    capture(QStringLiteral("reader-signature-dialog-type"));
    expectSound();
    expectCentred(QStringLiteral("signature-dialog"));
    EXPECT_EQ(find(QStringLiteral("signature-clear")), nullptr) << "no clear while typing";
    // Measured again after the switch, because the canvas must keep its size in both modes.
    const QRect canvas = rectOf(QStringLiteral("signature-canvas"));
    EXPECT_EQ(canvas.size(), QSize(440, 160));
    // QRect::bottom() is the last row inside the rectangle, so a field covering rows 100 to 139
    // allows a canvas starting at 140.
    EXPECT_GT(canvas.top(), rectOf(QStringLiteral("signature-typed-input")).bottom()) << "the field above the canvas";
    EXPECT_TRUE(canvas.contains(rectOf(QStringLiteral("signature-typed-preview"))));
}

TEST_F(ReaderSignatureScreen, SignaturePlacedBesideThePanelWithBothSlots)
{
    ReaderDocumentPage* tab = showWholePage(addDocument(QStringLiteral("Contrato de servicios.pdf")));
    // Without typed text this drawing consists of its strokes. The initials below are the
    // opposite: no strokes, only the text. 0.42 and 0.18 are the shares of the page width at which
    // each box starts.
    tab->desktopSignature = std::make_shared<const SignatureDrawing>(handwriting(), QSizeF(440, 160), true, 0.42, std::nullopt);
    tab->desktopInitials = std::make_shared<const SignatureDrawing>(std::vector<SignatureDrawing::Stroke>{}, QSizeF(440, 160), true, 0.18,
                                                                    std::optional<QString>(QStringLiteral("A.M.R.")));
    tab->signaturePanelOpen = true;
    // The slots and the open flag are written straight into the tab, so the rebuild has to follow
    // them for the panel to show both before the placement starts.
    tab->rebuild();
    tab->useDesktopSignature(tab->desktopSignature);
    waitFor(QStringLiteral("pdf-inline-signature-preview"));
    capture(QStringLiteral("reader-signature-placement"));
    expectSound();

    const QRect panel = rectOf(QStringLiteral("reader-signature-panel"));
    EXPECT_EQ(panel.width(), 256);
    EXPECT_EQ(rectOf(QStringLiteral("signature-slot-signature-preview")).height(), 68);
    EXPECT_EQ(rectOf(QStringLiteral("signature-slot-initials-preview")).height(), 68);
    EXPECT_LT(rectOf(QStringLiteral("signature-slot-signature")).bottom(), rectOf(QStringLiteral("signature-slot-initials")).top());
    const QRect box = rectOf(QStringLiteral("pdf-inline-signature-preview"));
    const QRect handle = rectOf(QStringLiteral("pdf-inline-signature-resize"));
    EXPECT_GT(box.left(), panel.right()) << "the page stands right of the panel";
    EXPECT_EQ(handle.size(), QSize(30, 30));
    // The centre of a 30 pixel handle falls between two pixels and right() is the last column
    // inside the box, so an exact match can be off by a pixel. The tolerance of 2 absorbs that.
    EXPECT_NEAR(handle.center().x(), box.right(), 2) << "the handle sits on the box's corner";
    EXPECT_NEAR(handle.center().y(), box.bottom(), 2);
    const QRect confirm = rectOf(QStringLiteral("pdf-inline-signature-confirm"));
    EXPECT_LT(confirm.bottom(), box.top()) << "the bar floats above the box";
}

TEST_F(ReaderSignatureScreen, PictureBeingPlaced)
{
    ReaderDocumentPage* tab = showWholePage(addDocument(QStringLiteral("Folleto.pdf")));
    // 600 x 400 gives the ratio of 1.5 that the box is checked against below.
    QImage picture(600, 400, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 600, 400);
    gradient.setColorAt(0, QColor(0x2E, 0x7D, 0x32));
    gradient.setColorAt(1, QColor(0xF9, 0xA8, 0x25));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(QPen(Qt::white, 12));
    painter.drawEllipse(QPoint(300, 200), 120, 120);
    // Ended by hand, since the painter would otherwise stay active on the picture while it is
    // saved and until the case ends.
    painter.end();
    // Beside the case's other files.
    const QString path = QFileInfo(writePdf(QStringLiteral("folleto-original.pdf"))).dir().filePath(QStringLiteral("foto.png"));
    ASSERT_TRUE(picture.save(path));
    // Dereferenced without a check, which needs a loaded page; showTab() has already waited for
    // that.
    const QSizeF page = *tab->adapter()->currentPageSize();
    // Filling the slot directly skips the file picker that insertImage() would ask.
    tab->imagePlacement().set(ReaderPlacementSlot::Placement{.pageIndex = 0, .value = path, .width = page.width(), .height = page.height()});
    // Looked up without waiting, so set() has to have built the editor by the time it returns.
    auto* editor = tab->findChild<PdfInlineImagePlacement*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->loadingImage(); }, 60'000));
    // The box takes the picture's shape in a layout pass after the load ends, which a loaded
    // machine can hold back past one settle.
    const auto boxRatio = [&] {
        // A box without height gives 0.0, which is never within 0.05 of 1.5, so the wait below
        // simply goes on and nothing is divided by zero.
        const QRect shown = rectOf(QStringLiteral("pdf-inline-image-preview"));
        return shown.height() > 0 ? static_cast<double>(shown.width()) / shown.height() : 0.0;
    };
    // The check below says whether it came.
    static_cast<void>(QTest::qWaitFor([&] { return std::abs(boxRatio() - 1.5) <= 0.05; }, 10'000));
    settle();
    capture(QStringLiteral("reader-image-placement"));
    expectSound();
    const QRect box = rectOf(QStringLiteral("pdf-inline-image-preview"));
    // The tolerance leaves room for whole pixels: a box 200 high may be 290 to 310 wide.
    EXPECT_NEAR(static_cast<double>(box.width()) / box.height(), 1.5, 0.05) << "the box has the picture's shape";
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("pdf-inline-image-confirm"))->isEnabled());
}

} // namespace
} // namespace app::testing
