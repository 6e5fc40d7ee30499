#include "palvex_pdf/ui/kit/scroll_column.h"

#include <QScrollBar>

namespace app {

ScrollColumn::ScrollColumn(QWidget* content, int width, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setWidget(content);
    // The column lies on the dialog's surface: neither it, its viewport nor the content (which
    // setWidget() made opaque) paints a background.
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

QSize ScrollColumn::sizeHint() const
{
    const QWidget* content = widget();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width()) : content->sizeHint().height();
    return {width(), height};
}

QSize ScrollColumn::minimumSizeHint() const
{
    return {width(), std::min(sizeHint().height(), 48)};
}

} // namespace app
