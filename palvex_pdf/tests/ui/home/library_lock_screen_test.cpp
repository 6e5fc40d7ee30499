// The library's first page when the keyring keeps the library locked: it says why instead of looking empty.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/home/library_page.h"

#include <QLabel>

namespace app::testing {
namespace {

TEST_F(ScreenTest, LibraryPageLockedWithoutAKeyringSaysWhy)
{
    addDocument(QStringLiteral("Contrato de alquiler.pdf"));
    repository().setOwnerUnreadableReason(OwnerUnreadableReason::keyringUnavailable);
    repository().configureAccountAccess(true, std::nullopt, true);
    show(new LibraryPage(context()), QSize(1280, 800));
    capture(QStringLiteral("library-page-keyring-unavailable"));

    expectSound();
    const auto* banner = find<QLabel>(QStringLiteral("libraryLockedBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->text().contains(QStringLiteral("llavero")));
    EXPECT_EQ(find<QWidget>(QStringLiteral("libraryDocumentList")), nullptr) << "a locked library lists nothing";
    EXPECT_EQ(find<QWidget>(QStringLiteral("libraryEmpty")), nullptr) << "and does not claim to be empty";
}

} // namespace
} // namespace app::testing
