/*
 * Sets up a reader test from storage to screen and takes it down again. Documents are generated as
 * blank PDFs and imported into a repository in a temporary folder; `open` then pushes a reader
 * page for them on the navigator inside the shown window. Dialogs are found through the overlays
 * open over that window, and session reports and route tasks are collected in members. The members
 * depend on their order of declaration, since later ones are built from earlier ones and destroyed
 * before them.
 */
#pragma once

// A reader window on a real library in a temporary folder, pushed on a navigator in a shown
// window, with real PDFs and the staged edit of the page operations (two pages swapped).
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/pdf/pdf_page_operations.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>
#include <pdf_document/pdf_blank_document.h>

#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <numeric>

// Waits (processing events) until the condition holds, failing the test after five seconds.
#define READER_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 60'000)) << #condition

namespace app::testing {

// The staged edit of the tests: the page operations' reorder with the first two pages swapped,
// written to a new file (refused when the file exists).
inline QCoro::Task<> swapFirstTwoPages(QString source, QString output)
{
    const PdfPageOperations operations;
    // The count consumes the string it is given, and `source` is still needed for the reorder, so
    // a copy is handed over here.
    QString counted = source;
    const qint64 pages = co_await operations.pageCount(std::move(counted));
    QList<qint64> order(pages);
    std::iota(order.begin(), order.end(), qint64(0));
    // Needs at least two pages. For three pages the order 0, 1, 2 becomes 1, 0, 2.
    std::swap(order[0], order[1]);
    co_await operations.reorder(std::move(source), std::move(order), std::move(output));
}

class ReaderFixture : public ::testing::Test {
protected:
    ReaderFixture()
    {
        run(repository.load());
        LanguageScope::install(&window, &language);
        snackBars = new SnackBarQueue(&window, clock);
        // The empty widget is the navigator's first page. Readers are pushed above it, and it is
        // what remains after `popUntilFirst` in the destructor.
        navigator = new Navigator(new QWidget());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window.resize(1100, 760);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Open dialogs are finished first, so that operations waiting on them can end before their
    // pages are popped. This runs while all members still exist.
    ~ReaderFixture() override
    {
        for (auto* overlay : DialogOverlay::openOver(&window)) {
            overlay->finish();
        }
        navigator->popUntilFirst();
        QCoreApplication::processEvents();
        // Deferred deletions are sent explicitly, because `processEvents` alone does not deliver
        // them here; the popped pages should be gone before the members they use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Goes through the repository's normal import, with the whole PDF as one chunk, and returns
    // when it is done. Without a folder id the document lands in the library root.
    LibraryDocument addDocument(const QString& name, int pages, std::optional<QString> folderId = std::nullopt)
    {
        const pdf::Bytes bytes = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, pages);
        LibraryImportOptions options;
        options.folderId = folderId;
        return run(repository.importStream(singleChunk(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))),
                                           name, options));
    }

    // Pushes a window and records its reports.
    ReaderPage* open(ReaderPageOptions options)
    {
        // Replaces any callback the caller put in the options, so session changes are read from
        // `reports`.
        options.onSessionChanged = [this](QList<LibraryDocument> documents, std::optional<QString> selected) {
            QStringList ids;
            for (const LibraryDocument& d : documents) {
                ids << d.id();
            }
            reports.push_back({ids, selected});
        };
        auto* page = new ReaderPage(context, std::move(options));
        pushes.push_back(navigator->pushRoute(page));
        QCoreApplication::processEvents();
        return page;
    }

    static QStringList tabIds(const ReaderPage& page)
    {
        QStringList ids;
        for (const ReaderPage::Tab& tab : page.tabs()) {
            ids << tab.document.id();
        }
        return ids;
    }

    // The pending-decision dialog, once it is open.
    DialogOverlay* decisionDialog()
    {
        (void)QTest::qWaitFor([this] { return topDialog() != nullptr; }, 5000);
        return topDialog();
    }

    // The last overlay in the list is taken as the top one; with no dialog open the result is
    // null.
    DialogOverlay* topDialog()
    {
        const auto open = DialogOverlay::openOver(&window);
        return open.empty() ? nullptr : open.back();
    }

    void answer(const QString& result)
    {
        DialogOverlay* overlay = decisionDialog();
        ASSERT_NE(overlay, nullptr);
        // An empty answer closes the dialog without a choice. Otherwise the text completes a
        // button name: "save" clicks "reader-pending-save".
        if (result.isEmpty()) {
            overlay->finish();
            return;
        }
        auto* button = overlay->findChild<QAbstractButton*>(QStringLiteral("reader-pending-") + result);
        ASSERT_NE(button, nullptr);
        button->click();
    }

    [[nodiscard]] QString message() const { return snackBars->currentText(); }

    // Declared first because the library and the settings live in it; it is therefore destroyed
    // after everything that uses its files.
    TempFolder folder;
    DocumentRepository repository{folder.file(QStringLiteral("library")), validatePdfFile};
    LanguageController language{folder.file(QStringLiteral("settings")), QLocale(QStringLiteral("es"))};
    channels::InProcessMessenger messenger;
    ManualTimerSource clock;
    AppContext context{AppContext::Members{.repository = repository, .language = language, .messenger = messenger.application(), .timers = clock}};
    // Declared after the context and the clock, so the window and its child widgets are destroyed
    // while both still exist.
    QWidget window;
    SnackBarQueue* snackBars = nullptr;
    Navigator* navigator = nullptr;
    std::vector<QCoro::Task<std::any>> pushes;
    std::vector<std::pair<QStringList, std::optional<QString>>> reports;
};

} // namespace app::testing
