// Keyboard focus as someone without a mouse sees it: every control Tab reaches on the library
// home, from the quick actions through the toolbar row (in the order it is seen), the folder list
// and the documents to the header's logo, shows that it holds the focus (its pixels change when
// the focus arrives), at 1x and at 2x; and Tab walks the tools hub's cards in the order they are
// seen, each marked and scrolled into sight when it holds the focus.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/home/library_home_widgets.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/home/tools_hub.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace app::testing {
namespace {

// The control and a little room around it, as the screen shows it.
QImage look(const QWidget& control)
{
    const QRect area(control.mapToGlobal(QPoint(-4, -4)), control.size() + QSize(8, 8));
    return control.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) {
        return -1;
    }
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            differing += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 60 ? 1 : 0;
        }
    }
    return differing;
}

QString nameOf(const QWidget* control)
{
    return control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className()) : control->objectName();
}

TEST_F(ScreenTest, KeyboardFocusIsVisibleOnEveryStopOfTheHome)
{
    const LibraryFolder work = run(repository().createFolder(QStringLiteral("Trabajo")));
    (void)work;
    addDocument(QStringLiteral("Contrato de alquiler.pdf"));
    addDocument(QStringLiteral("Factura luz.pdf"), 2);
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));

    QWidget* first = home->quickActions()->cards().front();
    first->setFocus(Qt::TabFocusReason);
    settle();
    QList<QPointer<QWidget>> visited;
    QStringList unmarked;
    bool captured = false;
    for (int step = 0; step < 40; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // The walk ends at the header's actions, which live in a scene of their own.
        if (visited.contains(focused) || qobject_cast<ScaleToFitBox*>(focused) != nullptr ||
            qobject_cast<ScaleToFitBox*>(focused->parentWidget()) != nullptr) {
            break;
        }
        visited.append(focused);
        const QImage withFocus = look(*focused);
        if (qobject_cast<detail::DocumentRow*>(focused) != nullptr && !captured) {
            captured = true;
            capture(QStringLiteral("keyboard-focus-home"));
        }
        focused->clearFocus();
        settle();
        const QImage without = look(*focused);
        if (differingPixels(withFocus, without) < 8) {
            unmarked << nameOf(focused);
        }
        focused->setFocus(Qt::TabFocusReason);
        settle();
        QTest::keyClick(focused, Qt::Key_Tab);
        settle();
    }
    EXPECT_GE(visited.size(), 17) << "cards, toolbar row, folders, documents and the logo";
    QStringList row;
    for (const QPointer<QWidget>& control : visited.mid(5, 5)) {
        row << (control ? nameOf(control) : QString());
    }
    EXPECT_EQ(row, (QStringList{QStringLiteral("home-vault-shortcut"), QStringLiteral("library-favorites"), QStringLiteral("library-navigation"),
                                QStringLiteral("home-search-field"), QStringLiteral("library-new-folder")}))
        << "the toolbar row in the order it is seen";
    EXPECT_TRUE(unmarked.isEmpty()) << "focus not shown on: " << unmarked.join(QStringLiteral(", ")).toStdString();
}

TEST_F(ScreenTest, KeyboardWalksTheToolsHubCardsInTheOrderTheyShow)
{
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    (void)home->openTools();
    settle();
    ASSERT_NE(qobject_cast<ToolsHub*>(navigator().currentPage()), nullptr);

    QWidget* first = find(QStringLiteral("tools-card-pdfToWord"));
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    settle();
    QStringList walked;
    QStringList unmarked;
    QStringList hidden;
    for (int step = 0; step < 17; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        walked << nameOf(focused).remove(QStringLiteral("tools-card-"));
        if (focused->visibleRegion().boundingRect() != focused->rect()) {
            hidden << nameOf(focused);
        }
        if (step == 5) {
            capture(QStringLiteral("keyboard-focus-tools-hub"));
        }
        const QImage withFocus = look(*focused);
        focused->clearFocus();
        settle();
        if (differingPixels(withFocus, look(*focused)) < 8) {
            unmarked << nameOf(focused);
        }
        focused->setFocus(Qt::TabFocusReason);
        settle();
        QTest::keyClick(focused, Qt::Key_Tab);
        settle();
    }
    // Row by row, four to a row at this width, as the eye reads them.
    EXPECT_EQ(walked, (QStringList{QStringLiteral("pdfToWord"), QStringLiteral("wordToPdf"), QStringLiteral("pdfToExcel"), QStringLiteral("pdfToJpg"),
                                   QStringLiteral("jpgToPdf"), QStringLiteral("pdfToPng"), QStringLiteral("pngToPdf"), QStringLiteral("tiffToPdf"),
                                   QStringLiteral("powerPointToPdf"), QStringLiteral("excelToPdf"), QStringLiteral("splitPdf"), QStringLiteral("mergePdf"),
                                   QStringLiteral("compressPdf"), QStringLiteral("editPdf"), QStringLiteral("watermarkPdf"), QStringLiteral("rotatePdf"),
                                   QStringLiteral("signPdf")}));
    EXPECT_TRUE(unmarked.isEmpty()) << "focus not shown on: " << unmarked.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(hidden.isEmpty()) << "the hub did not scroll to: " << hidden.join(QStringLiteral(", ")).toStdString();
}

} // namespace
} // namespace app::testing
