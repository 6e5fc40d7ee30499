#pragma once

// Screen cases over one real reader tab in a 1280 x 800 window: the tab, the operations the case
// starts on it, and their dialogs dismissed before the tab goes.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QTest>

namespace app::testing {

class ReaderTabScreen : public ScreenTest {
protected:
    ~ReaderTabScreen() override
    {
        // The actions end (dismissed) before their tasks go.
        for (DialogOverlay* overlay : DialogOverlay::openOver(&window())) {
            overlay->finish();
        }
        QCoreApplication::processEvents();
        if (!pushes_.empty()) {
            navigator().popUntilFirst();
            QCoreApplication::processEvents();
        }
    }

    ReaderDocumentPage* showTab(const LibraryDocument& document)
    {
        show(new QWidget(), QSize(1280, 800));
        auto* page = new ReaderPage(context(), {.document = document});
        pushes_.push_back(navigator().pushRoute(page));
        settle();
        ReaderDocumentPage* tab = page->pageFor(document.id());
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->isDocumentReady(); }, 60'000));
        settle();
        return tab;
    }

    // Waits until the widget named `name` is on screen.
    void waitFor(const QString& name)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return find(name) != nullptr; }, 60'000)) << name.toStdString();
        settle();
    }

    std::vector<QCoro::Task<std::any>> pushes_;
    std::vector<QCoro::Task<>> actions_;
};

} // namespace app::testing
