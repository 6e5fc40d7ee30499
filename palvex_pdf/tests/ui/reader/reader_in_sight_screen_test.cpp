// What floats over a reader tab stays where the user can reach it, at the zoom a document opens at
// (the page as wide as the viewer, its foot far below): the note card, the signature frame and the
// picture frame each brought into the viewer as they begin, and the overflow menu kept one column
// on the screen, scrolling where the screen is too low for it.
#include "reader_tab_screen.h"

#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/pdf_inline_image_placement.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QPainter>

#include <functional>

namespace app::testing {
namespace {

class ReaderInSightScreen : public ReaderTabScreen {
protected:
    // The viewer's visible area in the window's coordinates.
    [[nodiscard]] QRect viewerArea(const ReaderDocumentPage& tab) const
    {
        const QWidget* viewport = tab.viewer()->viewport();
        return {viewport->mapTo(&window(), QPoint()), viewport->size()};
    }

    // A picture beside the case's files.
    QString picture()
    {
        QImage image(600, 400, QImage::Format_RGB32);
        image.fill(QColor(0x2E, 0x7D, 0x32));
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, 12));
        painter.drawEllipse(QPoint(300, 200), 120, 120);
        painter.end();
        const QString path = QFileInfo(writePdf(QStringLiteral("otro.pdf"))).dir().filePath(QStringLiteral("foto.png"));
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

TEST_F(ReaderInSightScreen, PlacementsBeginInSightOfTheViewer)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Contrato de servicios.pdf"), 2));
    tab->viewer()->setAnimationsEnabled(false);
    const QSizeF page = *tab->adapter()->currentPageSize();
    ASSERT_GT(page.height() * tab->viewer()->zoom(), viewerArea(*tab).height()) << "the page's foot starts out of sight";
    const QString photo = picture();
    const auto signature = std::make_shared<const SignatureDrawing>(
        std::vector<SignatureDrawing::Stroke>{{{30, 95}, {180, 40}, {330, 110}}}, QSizeF(440, 160), true, 0.42, std::nullopt);

    const struct {
        const char* name;
        std::function<void()> begin;
        QStringList parts;
        std::function<void()> end;
    } cases[] = {
        {"reader-note-in-sight", [&] { actions_.push_back(tab->addNote()); },
         {QStringLiteral("pdf-inline-note-marker"), QStringLiteral("pdf-inline-note-card"), QStringLiteral("pdf-inline-note-apply")},
         [&] { tab->cancelInlineNote(); }},
        {"reader-signature-in-sight", [&] { tab->startInlineSignature(signature); },
         {QStringLiteral("pdf-inline-signature-preview"), QStringLiteral("pdf-inline-signature-resize"), QStringLiteral("pdf-inline-signature-confirm")},
         [&] { tab->cancelInlineSignature(); }},
        {"reader-picture-in-sight",
         [&] {
             tab->imagePlacement().set(
                 ReaderPlacementSlot::Placement{.pageIndex = 0, .value = photo, .width = page.width(), .height = page.height()});
         },
         {QStringLiteral("pdf-inline-image-preview"), QStringLiteral("pdf-inline-image-resize"), QStringLiteral("pdf-inline-image-confirm")}, [&] { tab->cancelInlineImage(); }},
    };
    for (const auto& c : cases) {
        run(tab->adapter()->goToPage(1));
        settle();
        c.begin();
        for (const QString& part : c.parts) {
            waitFor(part);
        }
        if (auto* image = tab->findChild<PdfInlineImagePlacement*>()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !image->loadingImage(); }, 5000));
        }
        settle();
        capture(QString::fromLatin1(c.name));
        expectSound();
        const QRect viewer = viewerArea(*tab);
        for (const QString& part : c.parts) {
            EXPECT_TRUE(viewer.contains(rectOf(part))) << c.name << ": " << part.toStdString() << " outside the viewer";
        }
        c.end();
        settle();
    }
}

TEST_F(ReaderInSightScreen, TheOverflowMenuIsOneColumnOnTheScreenAndScrolls)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Contrato de servicios.pdf"), 3));
    ReaderToolbar& toolbar = *tab->chrome()->toolbar();
    QTest::mouseClick(toolbar.overflowButton(), Qt::LeftButton);
    settle();
    QMenu* menu = toolbar.overflowMenu();
    ASSERT_TRUE(menu->isVisible());
    capture(QStringLiteral("reader-overflow-on-screen"));

    const QRect screen = menu->screen()->availableGeometry();
    const QRect shown = menu->geometry();
    EXPECT_TRUE(screen.contains(shown)) << "menu " << shown.y() << "+" << shown.height() << " on a screen " << screen.height() << " high";
    EXPECT_LT(shown.width(), 500) << "one column";
    const QList<QAction*> entries = menu->actions();
    ASSERT_FALSE(entries.isEmpty());
    for (QAction* entry : entries) {
        EXPECT_LT(menu->actionGeometry(entry).left(), 100) << entry->objectName().toStdString() << " stands in a second column";
    }
    // The last entry is reached inside the same menu: by scrolling where the screen is too low.
    menu->setActiveAction(entries.back());
    settle();
    EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(entries.back())));
    EXPECT_TRUE(screen.contains(menu->geometry()));
    menu->close();
}

} // namespace
} // namespace app::testing
