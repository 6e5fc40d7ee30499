#pragma once

// The vault screen unlocked over a vault with folders and documents, and what the browser's
// tests read of it: the rows in the order shown, the heading, the open dialogs and snack bars.
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/vault/vault_browser.h"
#include "palvex_pdf/ui/vault/vault_item_row.h"
#include "support/test_support.h"
#include "ui/vault/vault_page_fixture.h"

#include <QLabel>

#include <algorithm>

namespace app::testing {

class VaultBrowserFixture : public VaultPageFixture {
protected:
    // A new vault, unlocked on a pushed screen.
    VaultPage* openUnlocked()
    {
        createVault();
        VaultPage* page = open();
        unlock(page);
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->findChild<VaultBrowser*>() != nullptr; }, 60'000));
        return page;
    }

    static VaultFolder makeFolder(VaultPage* page, const QString& name, std::optional<QString> parent = std::nullopt)
    {
        return run(page->vault().createFolder(name, std::move(parent)));
    }
    static VaultDocument importPdf(VaultPage* page, const QString& name, std::optional<QString> folder = std::nullopt)
    {
        return run(page->vault().importPdfBytes(SecureBytes(QByteArrayView(labelledPdf(name.toUtf8(), 1))), std::move(folder), name));
    }

    // The flags other flows of the screen set (synchronisation runs, the PIN-change offer, a
    // folder move, the first download), set here as those flows would.
    static detail::VaultPageState& flags(VaultPage* page) { return const_cast<detail::VaultPageState&>(page->state()); }

    // Shows the screen's state anew, as the end of any of its actions or synchronisations does.
    static void rebuild(VaultPage* page) { page->showFolder(page->state().currentFolderId); }

    // The browser on screen (the one a rebuild replaced is hidden until it is deleted).
    static VaultBrowser* browser(VaultPage* page)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (VaultBrowser* found : page->findChildren<VaultBrowser*>()) {
            if (!found->isHidden()) {
                return found;
            }
        }
        return nullptr;
    }
    // The rows built, in no order (the rows out of sight are not).
    static QList<VaultItemRow*> builtRows(VaultPage* page)
    {
        QList<VaultItemRow*> rows = browser(page)->findChildren<VaultItemRow*>();
        rows.removeIf([](const VaultItemRow* row) { return row->isHidden(); });
        return rows;
    }
    // The keys of the rows built, top to bottom.
    static QStringList rowKeys(VaultPage* page)
    {
        QList<VaultItemRow*> rows = builtRows(page);
        std::ranges::sort(rows, [](const VaultItemRow* a, const VaultItemRow* b) { return a->y() < b->y(); });
        QStringList keys;
        for (const VaultItemRow* row : rows) {
            keys.append(row->objectName());
        }
        return keys;
    }
    static VaultItemRow* row(VaultPage* page, const QString& key) { return browser(page)->findChild<VaultItemRow*>(key); }
    static bool has(VaultPage* page, const char* name) { return browser(page)->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr; }
    static QString heading(VaultPage* page)
    {
        return browser(page)->findChild<QLabel*>(QStringLiteral("vault-private-documents-heading"))->text();
    }

    // A widget of the window, dialogs and sheets included.
    template <typename T = QWidget> T* shownInWindow(const QString& name) const
    {
        for (T* found : window->findChildren<T*>(name)) {
            if (found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }
    void clickInWindow(const QString& name)
    {
        QAbstractButton* target = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (target = shownInWindow<QAbstractButton>(name)) != nullptr; }, 60'000)) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }
    [[nodiscard]] QString snackText() const { return snackBars->currentText(); }
};

} // namespace app::testing
