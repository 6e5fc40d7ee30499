#pragma once

#include <QWidget>

#include <functional>

namespace app {

class VelmoraBrandStrip;

// The fixed brand header of the reader window: 138 pixels high, the strip with its one action
// (the account button) 6 pixels from the top and the bottom.
class DesktopBrandHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerHeight = 138;

    DesktopBrandHeader(QWidget* action, std::function<void()> onLogoTap, QWidget* parent = nullptr);

    [[nodiscard]] VelmoraBrandStrip* strip() const { return strip_; }

private:
    VelmoraBrandStrip* strip_;
};

} // namespace app
