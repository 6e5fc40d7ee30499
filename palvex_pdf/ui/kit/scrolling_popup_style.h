#pragma once

class QStyle;

namespace app {

// The application's style, except that long pop-ups stay one scrolling column on the screen: a
// menu taller than the screen scrolls rather than breaking into columns, and a drop-down shows a
// few rows below or above its field rather than one list as long as all its entries laid over
// the screen. Given to a widget with setStyle; it lives as long as the application.
QStyle* scrollingPopupStyle();

} // namespace app
