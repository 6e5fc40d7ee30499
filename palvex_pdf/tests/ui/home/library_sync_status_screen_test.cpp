// The cloud library's status line on the home, under the quick actions: a spinner while the
// library is being prepared, the cloud-upload sign with the number of waiting changes, and the
// sync-problem sign with the document's name when one document is in conflict.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/home/library_sync_status.h"
#include "palvex_pdf/ui/home/library_home_widgets.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"

#include <QLabel>

namespace app::testing {
namespace {

// Leaves the count at 0 and the name unset for lines that use neither.
LibrarySyncLine statusLine(const char* key, bool busy, bool error, qsizetype count = 0, std::optional<QString> issueName = {})
{
    return {.key = QLatin1String(key), .count = count, .issueName = std::move(issueName), .busy = busy, .error = error};
}

// The lines are set by hand through showLine(), as no engine runs here. What is tested is how a
// line looks and reads; how it is chosen from the facts is left to the unit test.
TEST_F(ScreenTest, LibrarySyncStatusLinesOnTheHome)
{
    addDocument(QStringLiteral("Contrato de alquiler.pdf"));
    auto* page = new LibraryPage(context());
    show(page, QSize(1280, 800));
    auto* status = page->findChild<LibrarySyncStatus*>();
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isVisible()) << "nothing without an engine";

    const struct {
        const char* picture;
        LibrarySyncLine shown;
        const char* text;
        bool spinner;
    } cases[] = {
        {"library-sync-preparing", statusLine("velmoraSync.preparing", true, false), "Preparando la Biblioteca…", true},
        {"library-sync-pending", statusLine("velmoraSync.pending", false, false, 3), "3 cambios esperando sincronización", false},
        {"library-sync-item-conflict", statusLine("velmoraSync.conflict", false, true, 0, QStringLiteral("Contrato de alquiler.pdf")),
         "«Contrato de alquiler.pdf»: Un PDF cambió o se borró en la nube.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        status->showLine(c.shown);
        // The layout must come to rest before the picture is taken and the rectangles are read.
        settle();
        capture(QString::fromLatin1(c.picture));
        expectSound();
        EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
        const QRect card = rectOf(QStringLiteral("library-sync-status"));
        const QRect leading = rectOf(QStringLiteral("library-sync-status-leading"));
        const QRect text = rectOf(QStringLiteral("library-sync-status-text"));
        ASSERT_FALSE(card.isEmpty());
        // The lower edge of the quick actions is mapped to the window so that both heights share
        // one origin. Touching it is allowed, overlapping is not.
        EXPECT_GE(card.top(), page->quickActions()->mapTo(&window(), QPoint(0, page->quickActions()->height())).y())
            << "below the quick actions";
        EXPECT_EQ(leading.size(), QSize(20, 20));
        // QRect::right() is left plus width minus 1. A sign 20 wide at 100 ends at 119, so text
        // starting at 130 gives 130 - 119 - 1 = 10, the real gap.
        EXPECT_EQ(text.left() - leading.right() - 1, 10);
        EXPECT_TRUE(card.contains(leading) && card.contains(text));
        // One widget shows the three lines in turn, so a spinner left over from the first would
        // fail the next two.
        EXPECT_EQ(status->findChild<CircularSpinner*>() != nullptr, c.spinner);
    }
}

} // namespace
} // namespace app::testing
