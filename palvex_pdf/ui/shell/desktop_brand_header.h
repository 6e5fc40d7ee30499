#pragma once

#include <QWidget>

#include <functional>
#include <vector>

namespace app {

class VelmoraBrandStrip;

// The fixed brand header of the reader window and the library home: 138 pixels high, the strip with its actions
// (the reader: the account button) 6 pixels from the top and the bottom.
class DesktopBrandHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerHeight = 138;

    DesktopBrandHeader(QWidget* action, std::function<void()> onLogoTap, QWidget* parent = nullptr);
    // The same with a row of actions (the library home's).
    DesktopBrandHeader(const std::vector<QWidget*>& actions, std::function<void()> onLogoTap, QWidget* parent = nullptr);

    [[nodiscard]] VelmoraBrandStrip* strip() const { return strip_; }

private:
    VelmoraBrandStrip* strip_;
};

} // namespace app
