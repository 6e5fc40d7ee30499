// Guards the on-page placement editors as the pointer drives them: drags that move or resize by
// screen pixels instead of page units, a failed confirm that leaves the buttons dead or hides its
// failure, a confirm or drag accepted while one runs, a picture box that keeps the default shape,
// a damaged picture that can still be confirmed, and a small picture blown up on screen.
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/ui/reader/pdf_inline_image_placement.h"
#include "palvex_pdf/ui/reader/pdf_inline_signature_placement.h"
#include "support/pointer_drag.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::dragBy;

// The host's confirm, answered by the test: true applies, false fails.
QCoro::Task<> answeredConfirm(std::shared_ptr<Completer<bool>> answer, std::shared_ptr<int> calls)
{
    // Counted before the first wait, so the number tells how many confirms were started, whether
    // or not they have been answered. Both pointers are taken by value and stay alive in the
    // coroutine even when the fixture moves on to a new completer.
    ++*calls;
    const std::optional<bool> ok = co_await *answer;
    // A wait that ends without a value is treated like false, so it fails instead of passing as
    // applied.
    if (!ok.value_or(false)) {
        throw StateError(QStringLiteral("not applied"));
    }
}

// Compares with a small tolerance because heights come from dividing by the ratio and are rarely
// exact. The label is repeated on each side's message to tell which step went wrong.
void expectPlacementBox(const QRectF& actual, const QRectF& expected, const char* what)
{
    EXPECT_NEAR(actual.left(), expected.left(), 1e-6) << what;
    EXPECT_NEAR(actual.top(), expected.top(), 1e-6) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6) << what;
}

// Supplies a shown window and a host that records what an editor reports: the boxes told, the
// boxes confirmed and the number of cancels. Tests decide through answer when a confirm ends and
// whether it succeeds.
class PdfInlinePlacementTest : public ::testing::Test {
protected:
    PdfInlinePlacementTest()
    {
        window.resize(700, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    PdfInlinePlacementHost host()
    {
        PdfInlinePlacementHost host;
        host.confirmLabel = QStringLiteral("Guardar");
        host.cancelLabel = QStringLiteral("Cancelar");
        host.errorText = PdfInlineSignaturePlacement::errorText();
        host.onChanged = [this](QRectF rect) { told.push_back(rect); };
        host.onConfirm = [this](QRectF rect) {
            confirmed.push_back(rect);
            // Each confirm gets a fresh completer, so a test always answers the latest one. It is
            // null until the first confirm has started.
            answer = std::make_shared<Completer<bool>>();
            return answeredConfirm(answer, confirmCalls);
        };
        host.onCancel = [this] { ++cancels; };
        return host;
    }

    QWidget window;
    std::vector<QRectF> told;
    std::vector<QRectF> confirmed;
    std::shared_ptr<Completer<bool>> answer;
    std::shared_ptr<int> confirmCalls = std::make_shared<int>(0);
    int cancels = 0;
};

TEST_F(PdfInlinePlacementTest, SignatureBoxMovesAndResizesInPageUnits)
{
    // A 600 x 800 page shown at half size: one screen pixel is two page units.
    const auto drawing = std::make_shared<const SignatureDrawing>(std::vector<SignatureDrawing::Stroke>{{QPointF(10, 10), QPointF(400, 150)}},
                                                                  QSizeF(440, 160), true, 0.42, std::nullopt);
    auto* editor = new PdfInlineSignaturePlacement(drawing, QSizeF(600, 800), std::nullopt, host(), &window);
    editor->setGeometry(0, 0, 300, 400);
    editor->show();
    // The drawing is 440 x 160, a ratio of 2.75, and the box keeps that ratio: 230 wide gives
    // about 83.6 high.
    const double height = 230 / 2.75;
    // The default box ends 30 units from the right edge (600 - 230 - 30 = 340) and 65 units above
    // the bottom.
    expectPlacementBox(editor->box(), QRectF(340, 800 - height - 65, 230, height), "the default box");
    // Halved and rounded to whole pixels: 651.4 becomes 326 for the top and 83.6 becomes 42 for
    // the height.
    EXPECT_EQ(editor->boxWidget()->geometry(), QRect(170, 326, 115, 42)) << "shown at half size";

    dragBy(editor->boxWidget(), QPoint(-20, -30));
    expectPlacementBox(editor->box(), QRectF(300, 800 - height - 65 - 60, 230, height), "moved by twice the pixels");
    ASSERT_FALSE(told.empty());
    expectPlacementBox(told.back(), editor->box(), "the host hears every box");

    // 10 pixels across are 20 units, so the width goes from 230 to 250. The 2 pixels down add
    // nothing to that.
    dragBy(editor->handle(), QPoint(10, 2), 1);
    expectPlacementBox(editor->box(), QRectF(300, editor->box().top(), 250, 250 / 2.75), "horizontal drag: 20 units wider");
    // 4 pixels down are 8 units of height. Times 2.75 that is 22 units of width, which gives 272.
    dragBy(editor->handle(), QPoint(0, 4), 1);
    expectPlacementBox(editor->box(), QRectF(300, editor->box().top(), 250 + 8 * 2.75, (250 + 8 * 2.75) / 2.75), "vertical drag times the ratio");
    // 400 pixels would add 800 units, far more than the page has room for.
    dragBy(editor->handle(), QPoint(400, 0));
    EXPECT_DOUBLE_EQ(editor->box().right(), 600) << "never past the page's right edge";

    const QSizeF size = editor->box().size();
    // 500 pixels are 1000 units, too far on both axes. The box has to stop at the corner without
    // shrinking.
    dragBy(editor->boxWidget(), QPoint(-500, -500));
    expectPlacementBox(editor->box(), QRectF(QPointF(0, 0), size), "stops at the page's corner with its size");
    const QPoint bar = editor->bar()->pos();
    EXPECT_EQ(bar, QPoint(0, 0)) << "near the top the bar sits at y 0";

    // A new initial box from the host is taken; the box the host was told back is not news.
    const std::size_t heard = told.size();
    // Passes back the very box the editor reported last, as a host does when it stores the value
    // and updates its view.
    editor->update(drawing, QSizeF(600, 800), told.back());
    EXPECT_EQ(told.size(), heard);
    editor->update(drawing, QSizeF(600, 800), QRectF(100, 100, 50, 10));
    // The given 50 x 10 does not have the drawing's ratio. The width is kept and the height
    // becomes 50 / 2.75, about 18.2.
    expectPlacementBox(editor->box(), QRectF(100, 100, 50, 50 / 2.75), "fitted to the ratio");
    // Reporting a box that came from the host would send the two into a loop of updates.
    EXPECT_EQ(told.size(), heard) << "the host's own updates are not told back";
}

TEST_F(PdfInlinePlacementTest, FailedConfirmShowsTheBannerAndTheNextOneSucceeds)
{
    // No strokes and an empty size, only a text: the editor must be able to place and confirm this
    // kind of drawing too.
    const auto drawing = std::make_shared<const SignatureDrawing>(std::vector<SignatureDrawing::Stroke>{}, QSizeF(), true, 0.42,
                                                                  std::optional<QString>(QStringLiteral("Ana")));
    auto* editor = new PdfInlineSignaturePlacement(drawing, QSizeF(600, 800), std::nullopt, host(), &window);
    editor->setGeometry(0, 0, 600, 800);
    editor->show();
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    // The confirm runs up to its wait inside the click, so the count and the applying state can be
    // checked with no event loop in between.
    ASSERT_EQ(*confirmCalls, 1);
    EXPECT_TRUE(editor->applying());
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    EXPECT_FALSE(editor->cancelButton()->isEnabled());
    EXPECT_TRUE(editor->confirmSpinner()->isVisible());
    const QRectF before = editor->box();
    dragBy(editor->boxWidget(), QPoint(30, 30));
    EXPECT_EQ(editor->box(), before) << "no drag while applying";
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 0);
    // Called directly, past the disabled button, so the refusal has to come from confirm() itself.
    editor->confirm();
    EXPECT_EQ(*confirmCalls, 1) << "no second confirm while one runs";

    answer->complete(false);
    // The editor takes in the answer through the event loop. The wait ends as soon as the state
    // changes; 60 s is only the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->applying(); }, 60'000));
    EXPECT_TRUE(editor->applyFailed());
    EXPECT_TRUE(editor->errorBanner()->isVisible());
    EXPECT_TRUE(editor->confirmButton()->isEnabled());
    EXPECT_TRUE(editor->cancelButton()->isEnabled());
    EXPECT_FALSE(editor->confirmSpinner()->isVisible());
    // The banner sits 8 pixels below the box, level with its left side. The limits of 340 and 752
    // keep its position inside the 600 x 800 editor when the box is near the right or bottom edge.
    EXPECT_EQ(editor->errorBanner()->pos(), QPoint(static_cast<int>(std::min(editor->screenBox().left(), 340.0)),
                                                   static_cast<int>(std::min(editor->screenBox().bottom() + 8, 752.0))));

    dragBy(editor->boxWidget(), QPoint(-30, -30));
    EXPECT_FALSE(editor->errorBanner()->isVisible()) << "moving clears the failure";

    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    // The click above made a new completer, so this answers the second attempt and not the one
    // that has already failed.
    answer->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->applying(); }, 60'000));
    EXPECT_FALSE(editor->applyFailed());
    // The failed attempt is recorded too. The second must carry the box as it was after the drag,
    // not the one first sent.
    ASSERT_EQ(confirmed.size(), 2U);
    EXPECT_EQ(confirmed.back(), editor->box());
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

// Adds real picture files in a temporary folder, because the image editor takes a path and reads
// the picture itself.
class PdfInlineImagePlacementTest : public PdfInlinePlacementTest {
protected:
    QString picture(const QString& name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = folder.file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // The editor is exactly as large as the page, 595 x 842, so here one screen pixel is one page
    // unit.
    PdfInlineImagePlacement* place(const QString& path)
    {
        auto* editor = new PdfInlineImagePlacement(path, QSizeF(595, 842), std::nullopt, PdfInlineImagePlacement::openErrorText(), host(), &window);
        editor->setGeometry(0, 0, 595, 842);
        editor->show();
        return editor;
    }

    testing::TempFolder folder;
};

TEST_F(PdfInlineImagePlacementTest, BoxTakesThePicturesShapeOnceItIsRead)
{
    struct Case {
        QSize pixels;
        QRectF box;
    };
    // The width stays 190 and the height follows the picture: 190 * 500 / 1000 = 95 and 190 * 1000
    // / 500 = 380. The top left corner stays where the default box had it.
    const Case cases[] = {{QSize(1000, 500), QRectF(202.5, 356, 190, 95)}, {QSize(500, 1000), QRectF(202.5, 356, 190, 380)}};
    for (const Case& c : cases) {
        // Drops the boxes of the previous picture, so the last one told below belongs to this
        // editor.
        told.clear();
        PdfInlineImagePlacement* editor = place(picture(QStringLiteral("p%1.png").arg(c.pixels.width()), c.pixels));
        // The picture is not yet read when the constructor returns, which lets the loading state
        // be checked before the event loop runs.
        EXPECT_TRUE(editor->loadingImage());
        EXPECT_FALSE(editor->confirmButton()->isEnabled()) << "confirm waits for the picture's size";
        expectPlacementBox(editor->box(), QRectF(202.5, 356, 190, 130), "the default box while reading");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->loadingImage(); }, 60'000));
        expectPlacementBox(editor->box(), c.box, "reshaped");
        ASSERT_FALSE(told.empty());
        expectPlacementBox(told.back(), c.box, "and the host told");
        EXPECT_TRUE(editor->confirmButton()->isEnabled());
        delete editor;
    }
}

TEST_F(PdfInlineImagePlacementTest, DamagedPictureCanOnlyBeCancelledAndASmallOneKeepsItsSize)
{
    const QString damaged = folder.file(QStringLiteral("rota.png"));
    // Starts with the PNG signature but has no valid data after it, so the file looks like a
    // picture and fails only when it is decoded.
    testing::writeFile(damaged, "\x89PNG\r\n\x1a\nnot really");
    PdfInlineImagePlacement* editor = place(damaged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->loadingImage(); }, 60'000));
    EXPECT_TRUE(editor->imageFailed());
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    EXPECT_TRUE(editor->cancelButton()->isEnabled());
    const QRectF box = editor->box();
    dragBy(editor->boxWidget(), QPoint(40, 40));
    dragBy(editor->handle(), QPoint(40, 40));
    EXPECT_EQ(editor->box(), box) << "neither moved nor resized";
    // Skips the disabled button: confirm() itself must refuse while there is no usable picture.
    editor->confirm();
    EXPECT_EQ(*confirmCalls, 0);
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    delete editor;

    PdfInlineImagePlacement* tiny = place(picture(QStringLiteral("tiny.png"), QSize(16, 16)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tiny->loadingImage(); }, 60'000));
    EXPECT_EQ(tiny->pictureSize(), QSize(16, 16));
    const QSizeF shown = tiny->boxWidget()->size();
    // A picture smaller than the box is not enlarged. In a box 190 pixels square the margin is
    // (190 - 16) / 2 = 87 on each side.
    EXPECT_EQ(tiny->pictureRect(shown), QRectF(QPointF((shown.width() - 16) / 2, (shown.height() - 16) / 2), QSizeF(16, 16)))
        << "at its own size, centred";
    // The tighter side decides the scale: 4 / 16 is less than 8 / 16, so 16 x 16 becomes 4 x 4 and
    // keeps its shape.
    EXPECT_EQ(tiny->pictureRect(QSizeF(8, 4)).size(), QSizeF(4, 4)) << "scaled down to fit";
}

} // namespace
} // namespace app
