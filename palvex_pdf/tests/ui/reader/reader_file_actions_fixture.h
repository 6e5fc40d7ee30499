#pragma once

// A reader window whose tabs run their file actions on a real library: the open and save panels
// answer as the test says, the vault screen is a scripted page, and helpers drive the tab's menus
// and dialogs as a user does.
#include "reader_fixture.h"

#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "support/scripted_file_panels.h"

#include <QMenu>

namespace app::testing {

class ReaderFileActionsFixture : public ReaderFixture {
protected:
    // A window on the file actions' context, with `id` the tab to wait for.
    ReaderDocumentPage* openTab(ReaderPageOptions options, const QString& id)
    {
        reader = new ReaderPage(actions, std::move(options));
        pushes.push_back(navigator->pushRoute(reader));
        QCoreApplication::processEvents();
        ReaderDocumentPage* tab = reader->pageFor(id);
        EXPECT_NE(tab, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->isDocumentReady(); }, 60'000));
        QCoreApplication::processEvents();
        return tab;
    }
    ReaderDocumentPage* openDocument(const LibraryDocument& document) { return openTab({.document = document}, document.id()); }
    ReaderDocumentPage* openPreview(const QString& name, int pages)
    {
        const QString outside = folder.file(name);
        const pdf::Bytes bytes = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, pages);
        writeFile(outside, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        const StagedPdfPreview preview = run(stagePdfPreview(outside));
        return openTab({.document = ReaderPage::previewDocument(preview), .previews = {preview}}, preview.id());
    }

    // Stages the tests' edit and waits until the viewer shows the draft.
    static void stageEdit(ReaderDocumentPage& tab, const QString& name)
    {
        ASSERT_TRUE(run(tab.stageEdit(swapFirstTwoPages, name)));
        READER_WAIT_FOR(tab.isDocumentReady());
    }

    // No operation of the tab runs and no progress message is shown.
    static bool idle(const ReaderDocumentPage& tab)
    {
        const ReaderOperationFlags& f = tab.flags();
        return !f.exporting && !f.fileOperationRunning && !f.printing && !f.moving && !tab.progressMessage();
    }

    // Picks an entry of the overflow menu as the user does: the menu opens, the entry is chosen.
    void chooseFromOverflow(ReaderDocumentPage& tab, const QString& value)
    {
        // A message of an earlier step may lie over the button.
        snackBars->clearAll();
        ReaderToolbar& toolbar = *tab.chrome()->toolbar();
        READER_WAIT_FOR(toolbar.overflowButton()->isEnabled());
        QTest::mouseClick(toolbar.overflowButton(), Qt::LeftButton);
        QMenu* menu = toolbar.overflowMenu();
        for (QAction* action : menu->actions()) {
            if (action->objectName() == value) {
                ASSERT_TRUE(action->isEnabled()) << value.toStdString();
                menu->close();
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no overflow entry " << value.toStdString();
    }

    // The dialog named `name` once it is the top one.
    QWidget* dialogNamed(const QString& name)
    {
        (void)QTest::qWaitFor([&] { return topDialog() != nullptr && topDialog()->dialog()->objectName() == name; }, 5000);
        QWidget* dialog = topDialog() != nullptr ? topDialog()->dialog() : nullptr;
        EXPECT_TRUE(dialog != nullptr && dialog->objectName() == name) << name.toStdString();
        return dialog != nullptr && dialog->objectName() == name ? dialog : nullptr;
    }

    void clickIn(const QString& dialog, const QString& control)
    {
        QWidget* shown = dialogNamed(dialog);
        ASSERT_NE(shown, nullptr);
        auto* button = shown->findChild<QAbstractButton*>(control);
        ASSERT_NE(button, nullptr) << control.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ScriptedFilePanels panels;
    // The vault screens pushed so far, with what they were asked.
    std::vector<std::pair<QPointer<QWidget>, VaultPageRequest>> vaultPages;
    AppContext actions{AppContext::Members{
        .repository = repository,
        .language = language,
        .messenger = messenger.application(),
        .timers = clock,
        .filePanels = &panels,
        .vaultPages = [this](const AppContext&, const VaultPageRequest& request) -> QWidget* {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("scripted-vault"));
            vaultPages.emplace_back(page, request);
            return page;
        },
    }};
    ReaderPage* reader = nullptr;
};

} // namespace app::testing
