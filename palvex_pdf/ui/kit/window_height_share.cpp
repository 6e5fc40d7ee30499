/*
 * An event filter on a window keeps the fixed height of another widget at a share of the window's
 * height. The filter object is a child of that widget and goes with it, while the window is held
 * in a QPointer because it may be destroyed first.
 */
#include "palvex_pdf/ui/kit/window_height_share.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

class WindowHeightShare final : public QObject {
public:
    WindowHeightShare(QWidget* box, QWidget* window, double share, int minimum, int maximum)
        : QObject(box), box_(box), window_(window), share_(share), minimum_(minimum), maximum_(maximum)
    {
        window_->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Resize) {
            apply();
        }
        // Returning false lets the window handle the resize as usual.
        return false;
    }

private:
    void apply()
    {
        if (window_) {
            // With a share of 0.5 and limits of 200 and 360, a window 601 high gives 300.5,
            // rounded to 301, and one 801 high gives 401, cut to 360. `minimum` must not exceed
            // `maximum`, as std::clamp requires.
            const double wanted = std::round(window_->height() * share_);
            box_->setFixedHeight(std::clamp(static_cast<int>(wanted), minimum_, maximum_));
        }
    }

    QWidget* box_;
    QPointer<QWidget> window_;
    double share_;
    int minimum_;
    int maximum_;
};

} // namespace

void keepWindowHeightShare(QWidget* box, const QWidget* context, double share, int minimum, int maximum)
{
    new WindowHeightShare(box, const_cast<QWidget*>(context)->window(), share, minimum, maximum);
}

} // namespace app
