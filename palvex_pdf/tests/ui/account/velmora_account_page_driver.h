#pragma once

// What the account page's tests drive it with.
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/account/velmora_account_copy.h"
#include "palvex_pdf/ui/account/velmora_account_page.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace app::testing {

// Lets queued answers, deferred deletions and paints run.
inline void settleEvents()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// A window with a navigator, the language scope and timers the test moves by hand, in which an
// account page is opened and driven by its widgets' names.
class AccountPageWindow {
protected:
    AccountPageWindow()
    {
        run(repository.load());
        LanguageScope::install(&window, &language);
        window.resize(900, 1200);
    }

    ~AccountPageWindow()
    {
        for (auto* overlay : DialogOverlay::openOver(&window)) {
            overlay->finish();
        }
        // A load that lost its race against the bound ends before what it uses goes.
        EXPECT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60000));
        settleEvents();
    }

    // The page as the first route of the window's navigator, or over `pagesBelow` other pages.
    VelmoraAccountPage* open(VelmoraAccountService* service, VelmoraAccountPage::Options options = {}, int pagesBelow = 0)
    {
        context.emplace(AppContext::Members{
            .repository = repository, .language = language, .messenger = messenger.application(), .timers = timers, .accountService = service});
        auto* page = new VelmoraAccountPage(*context, std::move(options));
        if (pagesBelow > 0) {
            navigator = new Navigator(new QWidget(), &window);
            for (int i = 1; i < pagesBelow; ++i) {
                navigator->pushWithoutResult(new QWidget());
            }
            navigator->pushWithoutResult(page);
        } else {
            navigator = new Navigator(page, &window);
        }
        navigator->resize(window.size());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settleEvents();
        return page;
    }

    // The page in front (pages below keep widgets of the same names).
    [[nodiscard]] const QWidget* front() const { return navigator != nullptr && navigator->currentPage() != nullptr ? navigator->currentPage() : &window; }
    template <typename T = QWidget> T* named(const QString& name) const
    {
        auto* found = front()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    [[nodiscard]] bool shown(const QString& name) const
    {
        const auto* widget = front()->findChild<QWidget*>(name);
        return widget != nullptr && widget->isVisibleTo(&window);
    }
    void type(const QString& field, const QString& text) { named<QLineEdit>(field)->setText(text); }
    void press(const QString& button)
    {
        auto* found = named<QAbstractButton>(button);
        ASSERT_TRUE(found->isVisibleTo(&window)) << button.toStdString();
        ASSERT_TRUE(found->isEnabled()) << button.toStdString();
        found->click();
        settleEvents();
    }
    // The banner's text, error first; empty when none shows.
    [[nodiscard]] QString banner() const
    {
        if (shown(QStringLiteral("velmora_error_banner"))) {
            return named<QLabel>(QStringLiteral("velmora_error_text"))->text();
        }
        if (shown(QStringLiteral("velmora_info_banner"))) {
            return named<QLabel>(QStringLiteral("velmora_info_text"))->text();
        }
        return {};
    }
    // The open dialog's widget of that name.
    template <typename T> T* inDialog(const QString& name) const
    {
        const auto open = DialogOverlay::openOver(&window);
        T* found = open.empty() ? nullptr : open.back()->dialog()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    [[nodiscard]] QString text(const QString& key) const { return VelmoraAccountCopy::forLanguage(language.languageCode(), key); }

    TempFolder folder;
    DocumentRepository repository{folder.file(QStringLiteral("library")), validatePdfFile};
    LanguageController language{folder.file(QStringLiteral("settings")), QLocale(QStringLiteral("es"))};
    channels::InProcessMessenger messenger;
    ManualTimerSource timers;
    std::optional<AppContext> context;
    QWidget window;
    Navigator* navigator = nullptr;
};

} // namespace app::testing
