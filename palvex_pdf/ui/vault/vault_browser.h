#pragma once

#include "palvex_pdf/ui/vault/vault_browser_view.h"

#include <QWidget>

class QVBoxLayout;

namespace app {

class VaultItemRow;
class VaultPage;
class WindowedColumn;

// The vault screen's body while the vault is unlocked and no document is open: the action row,
// the heading of the folder shown, the account's status, what the vault is waiting for, then one
// row per sub-folder and per document, of which only those in sight are built. Built anew with
// every build of the screen; it reads the vault's records once and listens to nothing.
class VaultBrowser : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 900;
    static constexpr int actionRowMaxWidth = 368;
    static constexpr int actionButtonHeight = 40;
    static constexpr int actionIconSize = 19;
    static constexpr QRgb folderTint = 0xFFCAEAF9;

    explicit VaultBrowser(VaultPage& page, QWidget* parent = nullptr);

    [[nodiscard]] const VaultBrowserView& view() const { return view_; }
    // The sub-folders' and documents' rows; null while the folder is empty.
    [[nodiscard]] WindowedColumn* rows() const { return rows_; }

private:
    void addActionRow(QVBoxLayout* column);
    void addStatusLines(QVBoxLayout* column);
    void addRows(QVBoxLayout* column);
    // Sub-folders first, then documents.
    [[nodiscard]] QString rowKey(int index) const;
    VaultItemRow* buildRow(int index, QWidget* parent);

    struct RowGates {
        bool tapEnabled = true;
        bool controlsEnabled = true;
        bool deleteEnabled = true;
    };

    VaultPage& page_;
    VaultBrowserView view_;
    RowGates rowGates_;
    WindowedColumn* rows_ = nullptr;
};

} // namespace app
