/*
 * Gives a benchmark a real window over an empty, throwaway library. The constructor loads the
 * library and shows the window; import then turns a file into a library document, and open pushes
 * a reader page for it onto the navigator. A document has to be imported before it can be opened.
 */
#pragma once

// The reader's benchmarks share one workspace: a shown 1280 x 800 window with a navigator, a
// library in a temporary folder and the context a reader window is built with.
#include "support/run_task.h"

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <channels/binary_messenger.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace app::bench {

class Workspace {
public:
    Workspace()
        : repository_(dir_.filePath(QStringLiteral("library")), validatePdfFile),
          language_(dir_.filePath(QStringLiteral("settings")), QLocale(QStringLiteral("es"))),
          context_(AppContext::Members{.repository = repository_, .language = language_, .messenger = messenger_.application(),
                                       .timers = TimerSource::system()})
    {
        // The load finishes here, before the first import can reach the library.
        testing::run(repository_.load());
        LanguageScope::install(&window_, &language_);
        new SnackBarQueue(&window_);
        navigator_ = new Navigator(new QWidget());
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout reparents the navigator to window_, which deletes it; navigator_ is a plain
        // pointer that owns nothing.
        layout->addWidget(navigator_);
        window_.resize(1280, 800);
        window_.show();
    }

    // Reads the whole file into one chunk and waits for the import, so the returned document can
    // be opened at once. An unreadable file ends the process with code 1, so callers need no error
    // path.
    LibraryDocument import(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            std::exit(1);
        }
        return testing::run(repository_.importStream(singleChunk(file.readAll()), QFileInfo(path).fileName()));
    }

    ReaderPage* open(const LibraryDocument& document)
    {
        auto* page = new ReaderPage(context_, ReaderPageOptions{.document = document});
        pushes_.push_back(navigator_->pushRoute(page));
        // One pass over the pending events does not wait for the document; callers poll the viewer
        // until it is ready.
        QCoreApplication::processEvents();
        return page;
    }

    QWidget& window() { return window_; }

private:
    // Declared first because the library and settings paths come from it, and so destroyed last,
    // after everything built on that folder.
    QTemporaryDir dir_;
    DocumentRepository repository_;
    LanguageController language_;
    channels::InProcessMessenger messenger_;
    AppContext context_;
    QWidget window_;
    Navigator* navigator_ = nullptr;
    std::vector<QCoro::Task<std::any>> pushes_;
};

} // namespace app::bench
