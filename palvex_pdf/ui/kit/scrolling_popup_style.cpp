#include "palvex_pdf/ui/kit/scrolling_popup_style.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>

namespace app {

namespace {

class ScrollingPopupStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* answer) const override
    {
        if (hint == SH_Menu_Scrollable) {
            return 1;
        }
        if (hint == SH_ComboBox_Popup) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

} // namespace

QStyle* scrollingPopupStyle()
{
    // Style sheets cannot set these two hints; one proxy serves every widget, and goes with the
    // application.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingPopupStyle();
        style->setParent(qApp);
    }
    return style;
}

} // namespace app
