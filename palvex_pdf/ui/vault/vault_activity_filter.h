#pragma once

#include <QObject>

#include <functional>

namespace app {

// Sees the user's input anywhere in the application, also on pages pushed above the vault
// screen and in other windows: key presses and repeats, pointer presses, moves and hovering,
// wheels, touches and gestures each count as activity. Installed on the application; it never
// takes an event from its receiver.
class VaultActivityFilter : public QObject {
    Q_OBJECT

public:
    explicit VaultActivityFilter(std::function<void()> onActivity, QObject* parent = nullptr);

    // Whether an event of this type is the user's activity.
    static bool isActivity(QEvent::Type type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onActivity_;
};

} // namespace app
