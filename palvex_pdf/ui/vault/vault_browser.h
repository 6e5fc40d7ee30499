#pragma once

#include <QWidget>

namespace app {

class VaultPage;

// The vault screen's body while the vault is unlocked: for now the folder shown (the vault root
// or one of its folders) and its state, empty or not; the browsing of folders and documents
// takes its place.
class VaultBrowser : public QWidget {
    Q_OBJECT

public:
    explicit VaultBrowser(VaultPage& page, QWidget* parent = nullptr);
};

} // namespace app
