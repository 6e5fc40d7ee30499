#pragma once

namespace app {

class RouteObserver;

// The process's observer of page routes, through which reader windows learn when their page is
// covered and uncovered; the application root registers it on its navigator. Created on first
// use, with no routes registered.
RouteObserver& readerPageRouteObserver();

} // namespace app
