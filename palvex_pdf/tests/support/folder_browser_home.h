#pragma once

#include "palvex_pdf/ui/home/folder_browser.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QWidget>

namespace app::testing {

// The home's values for a browser shown on its own (screens and benchmarks): callbacks that do
// nothing and a toolbar row "library-toolbar" holding the three buttons, each as wide as the others.
inline FolderBrowser::Parameters quietFolderBrowserParameters(const QString& searchText = {})
{
    FolderBrowser::Parameters p;
    const auto nothing = [](LibraryDocument) -> QCoro::Task<> { co_return; };
    p.onOpen = p.onRemove = p.onPrint = p.onShare = p.onEmail = p.onWhatsApp = p.onMoveToVault = nothing;
    p.onMoveFolderToVault = [](LibraryFolder) -> QCoro::Task<> { co_return; };
    p.onShowError = [](std::exception_ptr) {};
    p.onFavoritesOnlyChanged = [](bool) {};
    p.onClearSearch = [] {};
    p.hasContent = true;
    p.searchText = searchText;
    p.controlsBuilder = [](QWidget*, QAbstractButton* favorites, QAbstractButton* newFolder, QAbstractButton* navigation, bool) {
        auto* bar = new QWidget;
        bar->setObjectName(QStringLiteral("library-toolbar"));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        for (QAbstractButton* button : {favorites, newFolder, navigation}) {
            row->addWidget(button, 1);
        }
        return bar;
    };
    return p;
}

} // namespace app::testing
