#pragma once

// The library home as the application shows it: a real library in a temporary folder, the home
// as the first page of a navigator inside the real menu bar, the window's snack bars, scripted
// open and save panels, a scripted vault screen, and the host's end of the document-open channel.
#include "platform/platform_test_support.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/platform/document_open_queue.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/reader_page_route_observer.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "support/scripted_file_panels.h"
#include "support/test_support.h"
#include "support/manual_timer_source.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>
#include <pdf_document/pdf_blank_document.h>

#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#define HOME_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 60'000)) << #condition

namespace app::testing {

class LibraryHomeFixture : public ::testing::Test {
protected:
    // `beforeLoad` may leave files in the library's folder (its argument) for the load to find.
    explicit LibraryHomeFixture(const std::function<void(const QString&)>& beforeLoad = {})
    {
        if (beforeLoad) {
            beforeLoad(repository.rootDirectory());
        }
        run(repository.load());
        documentOpenHost.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            if (call.method != QStringLiteral("takePendingPaths")) {
                result->notImplemented();
                return;
            }
            channels::EncodableList list;
            for (const QString& path : std::exchange(pendingPaths, {})) {
                list.emplace_back(path);
            }
            result->success(list);
        });
    }

    ~LibraryHomeFixture() override { close(); }

    void close()
    {
        if (!window) {
            return;
        }
        for (auto* overlay : DialogOverlay::openOver(window.get())) {
            overlay->finish();
        }
        if (navigator != nullptr) {
            navigator->popUntilFirst();
        }
        window.reset();
        home = nullptr;
        navigator = nullptr;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Shows the home in a window of `size`.
    void show(QSize size = QSize(1200, 860))
    {
        window = std::make_unique<QWidget>();
        LanguageScope::install(window.get(), &language);
        snackBars = new SnackBarQueue(window.get(), clock);
        QObject::connect(snackBars, &SnackBarQueue::barShown, [this](const QString& text) { shownMessages << text; });
        home = new LibraryPage(context);
        navigator = new Navigator(home);
        navigator->addObserver(readerPageRouteObserver());
        menuBar = new DesktopMenuBar(navigator, DesktopMenuBar::Options{.controller = menu}, window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(menuBar);
        window->resize(size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QCoreApplication::processEvents();
    }

    // Widens or narrows the window so that the home gets `width`.
    void resizeHome(int width)
    {
        window->resize(width, window->height());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    LibraryDocument addDocument(const QString& name, int pages = 1, std::optional<QString> folderId = std::nullopt)
    {
        LibraryImportOptions options;
        options.folderId = std::move(folderId);
        // Distinct content per name: the library keeps one document per content.
        QByteArray bytes = pdfBytes(pages);
        bytes.append("\n%" + name.toUtf8() + "\n");
        return run(repository.importStream(singleChunk(bytes), name, options));
    }

    static QByteArray pdfBytes(int pages = 1)
    {
        const pdf::Bytes bytes = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, pages);
        return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
    }

    // A PDF outside the library.
    QString writePdf(const QString& name, int pages = 1)
    {
        const QString path = folder.file(name);
        writeFile(path, pdfBytes(pages));
        return path;
    }

    // The desktop asks the host to open `paths`; the host announces them.
    void deliverPaths(const QStringList& paths)
    {
        pendingPaths += paths;
        documentOpenHost.invokeMethod(QStringLiteral("filesAvailable"), {}, [](channels::MethodReply) {});
    }

    // In the window, or among the header's actions (which live in a scene of their own).
    template <typename T = QWidget> T* find(const QString& name) const
    {
        if (T* found = window->findChild<T*>(name)) {
            return found;
        }
        QWidget* actions = home != nullptr ? home->header()->strip()->actionsScaler()->child() : nullptr;
        return actions != nullptr ? actions->findChild<T*>(name) : nullptr;
    }
    // Shown, for widgets in the window and in the header alike.
    [[nodiscard]] bool shown(const QString& name) const
    {
        const QWidget* widget = find(name);
        return widget != nullptr && widget->isVisibleTo(widget->window());
    }
    QAbstractButton* button(const QString& name) const { return find<QAbstractButton>(name); }
    void click(const QString& name) const
    {
        QAbstractButton* target = button(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        target->click();
    }

    [[nodiscard]] ReaderPage* reader() const { return qobject_cast<ReaderPage*>(navigator->currentPage()); }
    static QStringList tabIds(const ReaderPage& page)
    {
        QStringList ids;
        for (const ReaderPage::Tab& tab : page.tabs()) {
            ids << tab.document.id();
        }
        return ids;
    }
    static QStringList ids(const QList<LibraryDocument>& documents)
    {
        QStringList out;
        for (const LibraryDocument& d : documents) {
            out << d.id();
        }
        return out;
    }

    [[nodiscard]] DialogOverlay* topDialog() const
    {
        const auto open = DialogOverlay::openOver(window.get());
        return open.empty() ? nullptr : open.back();
    }
    [[nodiscard]] QString message() const { return snackBars->currentText(); }
    // Lets every waiting snack bar have its turn.
    void flushMessages()
    {
        for (int i = 0; i < 8; ++i) {
            clock.advance(std::chrono::seconds(13));
            QCoreApplication::processEvents();
        }
    }
    // Every snack bar text shown so far, oldest first.
    QStringList shownMessages;

    PrivateRuntime runtime;
    TempFolder folder;
    DocumentRepository repository{folder.file(QStringLiteral("library")), validatePdfFile};
    LanguageController language{folder.file(QStringLiteral("settings")), QLocale(QStringLiteral("es"))};
    channels::InProcessMessenger messenger;
    channels::MethodChannel documentOpenHost{messenger.host(), QString::fromUtf16(DocumentOpenQueue::channelName)};
    QStringList pendingPaths;
    ManualTimerSource clock;
    ScriptedFilePanels panels;
    DesktopMenuController menu;
    // The time of day the home reads: the system's until a test sets it.
    class SettableWallClock final : public WallClock {
    public:
        std::optional<std::int64_t> now;
        [[nodiscard]] std::int64_t microsecondsSinceEpoch() const override
        {
            return now.value_or(WallClock::system().microsecondsSinceEpoch());
        }
    };
    SettableWallClock wallClock;
    // The vault screens pushed so far, with what they were asked.
    std::vector<std::pair<QPointer<QWidget>, VaultPageRequest>> vaultPages;
    AppContext context{AppContext::Members{
        .repository = repository,
        .language = language,
        .messenger = messenger.application(),
        .timers = clock,
        .menu = &menu,
        .filePanels = &panels,
        .wallClock = &wallClock,
        .vaultPages = [this](const AppContext&, const VaultPageRequest& request) -> QWidget* {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("scripted-vault"));
            vaultPages.emplace_back(page, request);
            return page;
        },
    }};
    std::unique_ptr<QWidget> window;
    SnackBarQueue* snackBars = nullptr;
    LibraryPage* home = nullptr;
    Navigator* navigator = nullptr;
    DesktopMenuBar* menuBar = nullptr;
};

} // namespace app::testing
