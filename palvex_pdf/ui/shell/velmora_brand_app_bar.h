#pragma once

#include <QWidget>

#include <functional>
#include <vector>

namespace app {

class ElidedLabel;
class VelmoraBrandStrip;

// The branded app bar of full screens: the brand strip in a 138-pixel toolbar and, when asked,
// a page-title row below it with a back button and the title on one line. Its height is fixed
// to its preferred height.
class VelmoraBrandAppBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int toolbarHeight = 138;
    static constexpr int titleRowMaxWidth = 1072;

    struct Options {
        QString title;
        std::vector<QWidget*> actions = {};
        // Shown at the start of the title row in place of the standard back button.
        QWidget* leading = nullptr;
        bool showTitleRow = false;
        int titleRowHeight = 40;
        std::function<void()> onLogoTap = {};
    };

    explicit VelmoraBrandAppBar(Options options, QWidget* parent = nullptr);

    // 138, plus the title row's height when it is shown.
    static int preferredHeight(bool showTitleRow, int titleRowHeight);
    [[nodiscard]] int preferredHeight() const { return preferredHeight(showTitleRow_, titleRowHeight_); }
    // A screen whose title row changes height with what it shows (the vault's heading).
    void setTitleRowHeight(int height);
    [[nodiscard]] int titleRowHeight() const { return titleRowHeight_; }

    [[nodiscard]] VelmoraBrandStrip* strip() const { return strip_; }
    // Null without a title row.
    [[nodiscard]] ElidedLabel* titleLabel() const { return title_; }
    // The standard back button, when no leading widget was given; visible only while the
    // navigator can pop.
    [[nodiscard]] QWidget* backButton() const { return back_; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshBackButton();

    bool showTitleRow_;
    int titleRowHeight_;
    VelmoraBrandStrip* strip_;
    ElidedLabel* title_ = nullptr;
    QWidget* titleRow_ = nullptr;
    QWidget* back_ = nullptr;
    QMetaObject::Connection navigatorWatch_;
};

} // namespace app
