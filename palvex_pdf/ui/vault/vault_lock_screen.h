#pragma once

#include <QWidget>

namespace app {

class VaultPage;

// The vault screen's body while the vault is locked: for now a lock symbol over the line saying
// that the vault is locked; PIN creation and entry and the Touch ID unlock take its place.
class VaultLockScreen : public QWidget {
    Q_OBJECT

public:
    explicit VaultLockScreen(VaultPage& page, QWidget* parent = nullptr);
};

} // namespace app
