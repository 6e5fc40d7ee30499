// Guards the pieces the reader's tabs share: a placement landing on the wrong corner of a rotated
// page, two drafts made in the same microsecond sharing a name (the second output would then be
// refused), and a message naming the wrong folder when a folder vanished or the tree is damaged.
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/platform/temporary_output_path.h"
#include "palvex_pdf/ui/reader/library_location.h"
#include "palvex_pdf/ui/reader/reader_placement_geometry.h"
#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace app {
namespace {

struct RotationCase {
    int rotation;
    PdfMarkRect expected;
};

// A 100 x 50 box 10 from the left and 20 from the top of a page shown at half size. Unrotated the
// page is 600 x 800; shown turned a quarter it is 800 x 600.
class PlacementRotationTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(PlacementRotationTest, BoxLandsInTheUnrotatedPageSpace)
{
    const RotationCase& c = GetParam();
    const bool quarter = c.rotation == 90 || c.rotation == 270;
    const QSizeF displayed = quarter ? QSizeF(800, 600) : QSizeF(600, 800);
    const ReaderPlacementFrame frame{.placementSpace = displayed, .pageOnScreen = displayed / 2, .displayedHeight = displayed.height(),
                                     .rotation = c.rotation, .unrotated = QSizeF(600, 800)};
    const PdfMarkRect rect = placementToPdfRect(QRectF(10, 20, 100, 50), frame);
    EXPECT_DOUBLE_EQ(rect.left, c.expected.left);
    EXPECT_DOUBLE_EQ(rect.bottom, c.expected.bottom);
    EXPECT_DOUBLE_EQ(rect.right, c.expected.right);
    EXPECT_DOUBLE_EQ(rect.top, c.expected.top);
    EXPECT_TRUE(rect.hasArea());
}

// Displayed space: left 10, right 110, top Hd-20, bottom Hd-70.
INSTANTIATE_TEST_SUITE_P(Rotations, PlacementRotationTest,
                         ::testing::Values(RotationCase{0, {.left = 10, .bottom = 730, .right = 110, .top = 780}},
                                           // Hd 600: top 580, bottom 530 → left Wu-top, top right, right Wu-bottom, bottom left.
                                           RotationCase{90, {.left = 20, .bottom = 10, .right = 70, .top = 110}},
                                           RotationCase{180, {.left = 490, .bottom = 20, .right = 590, .top = 70}},
                                           RotationCase{270, {.left = 530, .bottom = 690, .right = 580, .top = 790}}));

class FixedClock final : public WallClock {
public:
    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const override { return 1'700'000'000'000'000; }
};

TEST(TemporaryOutputPathTest, NamesAskedInTheSameMicrosecondDifferAndKeepTheirPrefix)
{
    const FixedClock clock;
    const QString first = testing::run(newTemporaryOutputPath(QStringLiteral("corvilo-borrador-"), QStringLiteral(".pdf"), clock));
    const QString second = testing::run(newTemporaryOutputPath(QStringLiteral("corvilo-borrador-"), QStringLiteral(".pdf"), clock));
    EXPECT_NE(first, second);
    // In this program's own run folder, which the sweep of a later start leaves alone while it runs.
    const QString directory = runTempFolder();
    EXPECT_TRUE(QFileInfo(directory).fileName().startsWith(QString::fromUtf16(runFolderPrefix)));
    for (const QString& path : {first, second}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), directory);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("corvilo-borrador-1700000000000000")));
        EXPECT_TRUE(path.endsWith(QStringLiteral(".pdf")));
        EXPECT_FALSE(QFile::exists(path)) << "the service creates the output itself";
    }
    // A file left by another run under the next name is never handed out.
    const QString stem = directory + QStringLiteral("/corvilo-page-1700000000000000");
    testing::writeFile(stem + QStringLiteral(".pdf"), "taken");
    const QString third = testing::run(newTemporaryOutputPath(QStringLiteral("corvilo-page-"), QStringLiteral(".pdf"), clock));
    EXPECT_NE(third, stem + QStringLiteral(".pdf"));
    QFile::remove(stem + QStringLiteral(".pdf"));
}

TEST(LibraryLocationTest, WalksToTheRootAndStopsAtAVanishedFolder)
{
    testing::TempFolder folder;
    DocumentRepository repository(folder.file(QStringLiteral("library")), validatePdfFile);
    testing::run(repository.load());
    const LibraryFolder work = testing::run(repository.createFolder(QStringLiteral("Work")));
    const LibraryFolder year = testing::run(repository.createFolder(QStringLiteral("2024"), work.id()));
    EXPECT_EQ(libraryLocation(nullptr, repository, std::nullopt), QStringLiteral("Biblioteca / General"));
    EXPECT_EQ(libraryLocation(nullptr, repository, year.id()), QStringLiteral("Biblioteca / Work / 2024"));
    EXPECT_EQ(libraryLocation(nullptr, repository, QStringLiteral("gone")), QStringLiteral("Biblioteca / General"));
}

} // namespace
} // namespace app
