// Names in the library's list rows drawn whole: an underscore hangs below the letters, and a line
// box no taller than the letters cut it off ("acta_final" read "acta final").
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/home/folder_browser_widgets.h"
#include "palvex_pdf/ui/home/library_page.h"

#include <QPainter>
#include <QScreen>

#include <optional>
#include <utility>

namespace app::testing {
namespace {

// The first and last pixel rows of `image` holding dark ink (the text), if any.
std::optional<std::pair<int, int>> inkRows(const QImage& image)
{
    std::optional<std::pair<int, int>> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 150) {
                rows = rows ? std::pair(rows->first, y) : std::pair(y, y);
                break;
            }
        }
    }
    return rows;
}

// The height in device pixels (scale `s`) of `text`'s ink in `font` with room all round.
int freeInkHeight(const QString& text, const QFont& font, qreal s)
{
    const QFontMetrics metrics(font);
    QImage image(QSize(metrics.horizontalAdvance(text) + 40, metrics.height() * 3) * s, QImage::Format_RGB32);
    image.setDevicePixelRatio(s);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(20, metrics.height() + metrics.ascent()), text);
    painter.end();
    const auto rows = inkRows(image);
    return rows ? rows->second - rows->first + 1 : 0;
}

// The height of the ink the screen shows inside `label`'s own rectangle, right of `skip` pixels
// (an icon before the text).
int shownInkHeight(const QWidget& label, int skip)
{
    const QRect area(label.mapToGlobal(QPoint(skip, 0)), label.size() - QSize(skip, 0));
    const auto rows = inkRows(label.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage());
    return rows ? rows->second - rows->first + 1 : 0;
}

TEST_F(ScreenTest, UnderscoresInListRowsAreDrawnWhole)
{
    // No letter hangs below the line except the underscores.
    const LibraryFolder folder = run(repository().createFolder(QStringLiteral("acta_final_2026")));
    const LibraryDocument document = addDocument(QStringLiteral("acta_final_2026.PDF"));
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    capture(QStringLiteral("list-rows-underscores"));

    const auto* row = find<detail::DocumentRow>(QStringLiteral("library-document-") + document.id());
    const auto* folderName = find<detail::LibraryCellButton>(QStringLiteral("library-folder-open-") + folder.id());
    ASSERT_NE(row, nullptr);
    ASSERT_NE(folderName, nullptr);
    const struct {
        const char* what;
        const QWidget* label;
        QString text;
        int skip;
    } labels[] = {
        {"document name", row->nameLabel(), row->nameLabel()->shownText(), 0},
        // The folder icon and its gap come first.
        {"folder name", folderName, folderName->text(), 40},
    };
    for (const auto& l : labels) {
        EXPECT_EQ(shownInkHeight(*l.label, l.skip), freeInkHeight(l.text, l.label->font(), scale())) << l.what << " cut at the bottom";
    }
    expectSound();
}

} // namespace
} // namespace app::testing
