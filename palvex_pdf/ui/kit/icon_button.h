#pragma once

#include <QToolButton>

namespace app {

// A round 40-pixel button showing one of the application's icons, with a tooltip. The tooltip
// also appears while the button is disabled (it tells why the action is unavailable).
class IconButton : public QToolButton {
    Q_OBJECT

public:
    explicit IconButton(const QString& iconName, QWidget* parent = nullptr);

    void setIconName(const QString& iconName);
    [[nodiscard]] const QString& iconName() const { return iconName_; }

private:
    QString iconName_;
};

} // namespace app
