#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class IconButton;

// A label whose accessible value is given apart from its visible text, which assistive
// technology does not read.
class AccessibleValueLabel : public QLabel {
    Q_OBJECT

public:
    explicit AccessibleValueLabel(QWidget* parent = nullptr);
    void setAccessibleValue(const QString& value);
    [[nodiscard]] const QString& accessibleValue() const { return value_; }

private:
    QString value_;
};

// The zoom of a PDF view as a whole percentage between a zoom-out and a zoom-in button. It shows
// what its host gives it and forwards the presses; the host owns the zoom and steps it.
class ZoomControls : public QWidget {
    Q_OBJECT

public:
    static constexpr int kButtonSide = 36;

    ZoomControls(std::optional<double> zoomPercent, std::function<void()> onZoomOut, std::function<void()> onZoomIn,
                 QWidget* parent = nullptr);

    // The whole percentage shown: present, finite and above 0, halves rounded away from zero.
    [[nodiscard]] static std::optional<int> shownPercent(std::optional<double> zoomPercent);

    void setZoom(std::optional<double> zoomPercent, std::function<void()> onZoomOut, std::function<void()> onZoomIn);

    [[nodiscard]] IconButton* zoomOutButton() const { return zoomOut_; }
    [[nodiscard]] IconButton* zoomInButton() const { return zoomIn_; }
    [[nodiscard]] AccessibleValueLabel* percentLabel() const { return percent_; }
    // What assistive technology reads as the percentage's value.
    [[nodiscard]] QString spokenValue() const;

private:
    void applyTexts();

    std::optional<double> zoomPercent_;
    std::function<void()> onZoomOut_;
    std::function<void()> onZoomIn_;
    IconButton* zoomOut_;
    AccessibleValueLabel* percent_;
    IconButton* zoomIn_;
};

} // namespace app
