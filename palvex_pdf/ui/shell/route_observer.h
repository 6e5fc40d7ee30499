#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace app {

// Told when its page is covered by a newly pushed page or uncovered again.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    virtual void didPush() {}     // the page was pushed (or the subscription began on it)
    virtual void didPop() {}      // the page was popped
    virtual void didPushNext() {} // another page now covers it
    virtual void didPopNext() {}  // the page above it went away: it is in front again
};

// Relays navigator events to the subscribers of each page. A navigator reports to every observer
// registered with Navigator::addObserver.
class RouteObserver : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Subscribes `aware` to the events of `route`; a new subscription is told didPush() at once.
    // Subscribing again with another route moves the subscription.
    void subscribe(RouteAware& aware, QWidget* route);
    void unsubscribe(RouteAware& aware);
    [[nodiscard]] bool isSubscribed(const RouteAware& aware) const;

    // Called by the navigator.
    void didPush(QWidget* route, QWidget* previousRoute);
    void didPop(QWidget* route, QWidget* previousRoute);

signals:
    void routePushed(QWidget* route);
    void routePopped(QWidget* route);

private:
    struct Subscription {
        RouteAware* aware;
        QPointer<QWidget> route;
    };
    // Copies the matching subscribers first: a subscriber may unsubscribe while it is told.
    [[nodiscard]] std::vector<RouteAware*> subscribersOf(const QWidget* route) const;

    std::vector<Subscription> subscriptions_;
};

} // namespace app
