/*
 * Keeps a list of subscriber and page pairs, and turns each push or pop into calls on the
 * subscribers of the pages concerned before emitting a signal. Subscribers are held as plain
 * pointers, so they must unsubscribe before they are destroyed.
 */
#include "palvex_pdf/ui/shell/route_observer.h"

#include <algorithm>

namespace app {

void RouteObserver::subscribe(RouteAware& aware, QWidget* route)
{
    // Keeps at most one entry for each subscriber.
    unsubscribe(aware);
    subscriptions_.push_back({&aware, route});
    aware.didPush();
}

void RouteObserver::unsubscribe(RouteAware& aware)
{
    std::erase_if(subscriptions_, [&](const Subscription& s) { return s.aware == &aware; });
}

bool RouteObserver::isSubscribed(const RouteAware& aware) const
{
    return std::ranges::any_of(subscriptions_, [&](const Subscription& s) { return s.aware == &aware; });
}

std::vector<RouteAware*> RouteObserver::subscribersOf(const QWidget* route) const
{
    std::vector<RouteAware*> found;
    for (const auto& subscription : subscriptions_) {
        // A destroyed page leaves a null QPointer behind; without the null test, a null route
        // would match such entries.
        if (route != nullptr && subscription.route == route) {
            found.push_back(subscription.aware);
        }
    }
    return found;
}

void RouteObserver::didPush(QWidget* route, QWidget* previousRoute)
{
    for (auto* aware : subscribersOf(previousRoute)) {
        // An earlier callback in this loop may have unsubscribed this one, which the copied list
        // would not show.
        if (isSubscribed(*aware)) {
            aware->didPushNext();
        }
    }
    emit routePushed(route);
}

void RouteObserver::didPop(QWidget* route, QWidget* previousRoute)
{
    // The uncovered page hears of the pop before the popped one does.
    for (auto* aware : subscribersOf(previousRoute)) {
        if (isSubscribed(*aware)) {
            aware->didPopNext();
        }
    }
    for (auto* aware : subscribersOf(route)) {
        if (isSubscribed(*aware)) {
            aware->didPop();
        }
    }
    emit routePopped(route);
}

} // namespace app
