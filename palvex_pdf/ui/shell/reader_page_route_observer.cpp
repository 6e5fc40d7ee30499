#include "palvex_pdf/ui/shell/reader_page_route_observer.h"

#include "palvex_pdf/ui/shell/route_observer.h"

#include <QCoreApplication>

namespace app {

RouteObserver& readerPageRouteObserver()
{
    // Owned by the application object, which outlives every navigator.
    static RouteObserver* observer = new RouteObserver(QCoreApplication::instance());
    return *observer;
}

} // namespace app
