#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

class ScaleToFitBox;

// The brand band at the top of every full screen: a blue gradient with the logo on the left,
// which leads back to the library home, and a white cell of actions on the right. Narrower than
// 600 pixels with actions, the actions go under the logo; actions that do not fit are scaled
// down as a whole.
class VelmoraBrandStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripHeight = 126;
    static constexpr int maxContentWidth = 1120;
    static constexpr int sidePadding = 24;
    static constexpr int stackBelowWidth = 600;
    static constexpr int actionsHeight = 40;
    static constexpr QSize maxLogoSize{300, 88};

    // The actions are shown in this order (the strip takes ownership). Without `onLogoTap` the
    // logo pops every page above the navigator's first one.
    explicit VelmoraBrandStrip(const std::vector<QWidget*>& actions, std::function<void()> onLogoTap = {},
                               QWidget* parent = nullptr);

    [[nodiscard]] QAbstractButton* logoButton() const { return logo_; }
    // Null when there are no actions.
    [[nodiscard]] QWidget* actionsBox() const { return actionsBox_; }
    [[nodiscard]] ScaleToFitBox* actionsScaler() const { return scaler_; }
    // Whether the actions currently stand under the logo.
    [[nodiscard]] bool isStacked() const { return stacked_; }

    [[nodiscard]] QSize sizeHint() const override { return {maxContentWidth, stripHeight}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, stripHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();
    void logoTapped();

    std::function<void()> onLogoTap_;
    QAbstractButton* logo_;
    QWidget* actionsBox_ = nullptr;
    QWidget* cell_ = nullptr;
    ScaleToFitBox* scaler_ = nullptr;
    bool stacked_ = false;
};

} // namespace app
