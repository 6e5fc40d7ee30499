#pragma once

class QWidget;

namespace app {

// Keeps `box` exactly `share` of the height of `context`'s window tall, kept within [minimum,
// maximum] pixels, and follows the window's resizes while `box` lives.
void keepWindowHeightShare(QWidget* box, const QWidget* context, double share, int minimum, int maximum);

} // namespace app
