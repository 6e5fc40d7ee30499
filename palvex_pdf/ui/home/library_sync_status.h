#pragma once

#include <QPointer>
#include <QWidget>

namespace app {

class LibrarySyncBinding;

// The status line of the cloud library under the home's quick actions: nothing while no engine
// runs for the signed-in account (always, until the cloud library engine exists). Rebuilt on every
// change the binding announces; its card carries the key "library-sync-status".
class LibrarySyncStatus : public QWidget {
    Q_OBJECT

public:
    explicit LibrarySyncStatus(LibrarySyncBinding& binding, QWidget* parent = nullptr);

    // Whether the line shows anything.
    [[nodiscard]] bool isShowing() const { return showing_; }

private:
    void rebuild();

    QPointer<LibrarySyncBinding> binding_;
    bool showing_ = false;
};

} // namespace app
