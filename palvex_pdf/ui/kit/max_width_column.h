#pragma once

#include <QWidget>

class QVBoxLayout;

namespace app {

// Centres its content horizontally at no more than a maximum width (the screens' 540, 1072 and
// 1120 pixel columns); narrower space gives the content all of it.
class MaxWidthColumn : public QWidget {
    Q_OBJECT

public:
    explicit MaxWidthColumn(int maxWidth, QWidget* parent = nullptr);

    // The widget that holds the content; its layout is a QVBoxLayout without margins.
    [[nodiscard]] QWidget* content() const { return content_; }
    [[nodiscard]] QVBoxLayout* contentLayout() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] int contentWidthFor(int width) const;

    int maxWidth_;
    QWidget* content_;
};

} // namespace app
