#pragma once

#include <QObject>
#include <QPointer>

class QApplication;
class QWidget;

namespace app {

// Shows where the keyboard focus is: a ring in the theme's colour around the control that holds
// it, drawn over the control's parent, for every focusable control that does not draw a ring of
// its own (text fields, drop-downs and push buttons draw theirs through the style sheet; custom
// controls that paint one set `ownRingProperty`). The ring follows focus moved by the keyboard
// (Tab, shortcuts, and the focus a keyboard action hands on); a click puts it away, as a
// desktop's "focus visible" does.
class FocusRing : public QObject {
    Q_OBJECT

public:
    static constexpr const char* ownRingProperty = "drawsOwnFocusRing";

    // Follows the focus of every window of the application; a second call does nothing.
    static void install(QApplication& application);
    // The control the ring stands around now, or null when it is hidden.
    [[nodiscard]] static QWidget* target();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusRing(QObject* parent);
    void attach(QWidget* control);
    void detach();
    void place();

    QPointer<QWidget> control_;
    QPointer<QWidget> view_;
    bool keyboard_ = false;
};

} // namespace app
