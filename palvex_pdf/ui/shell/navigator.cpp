/*
 * Keeps pages in a stack that mirrors a stacked layout and shows the last one. Each entry joins a
 * page with its guard and with the completer that answers whoever pushed it. Pushes and pops each
 * pass through one shared routine that changes the stack and the layout first, then tells the
 * observers, then emits the signal. A pop answers the pusher last of all.
 */
#include "palvex_pdf/ui/shell/navigator.h"

#include "palvex_pdf/ui/kit/widget_tree.h"
#include "palvex_pdf/ui/shell/route_observer.h"

#include <QStackedLayout>

#include <algorithm>

namespace app {

Navigator::Navigator(QWidget* home, QWidget* parent) : QWidget(parent), stack_(new QStackedLayout(this))
{
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(home);
    // The first page gets a completer like the others, but canPop() is false at depth 1, so pop()
    // leaves it alone.
    entries_.push_back({home, {}, std::make_unique<Completer<std::any>>()});
}

Navigator* Navigator::of(const QWidget* widget)
{
    for (auto* current = widget; current != nullptr; current = visualParent(current)) {
        if (auto* navigator = qobject_cast<Navigator*>(const_cast<QWidget*>(current))) {
            return navigator;
        }
    }
    // A dialog has no navigator among its ancestors, so the search goes on down from its host
    // window.
    return widget != nullptr ? hostWindow(widget)->findChild<Navigator*>() : nullptr;
}

Completer<std::any>& Navigator::addPage(QWidget* page)
{
    QWidget* const previous = currentPage();
    entries_.push_back({page, {}, std::make_unique<Completer<std::any>>()});
    // The completer lives on the heap, so this reference stays good when an observer pushes
    // another page and entries_ reallocates.
    auto& completer = *entries_.back().result;
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    for (const auto& observer : observers_) {
        if (observer) {
            observer->didPush(page, previous);
        }
    }
    emit stackChanged();
    return completer;
}

void Navigator::pushWithoutResult(QWidget* page) { (void)addPage(page); }

QCoro::Task<std::any> Navigator::pushRoute(QWidget* page)
{
    auto& completer = addPage(page);
    // The entry (and so the completer) may be gone when the answer arrives; the awaiter keeps
    // the shared answer alive.
    std::optional<std::any> result = co_await completer;
    // A pop without a result gives an empty any, which push() then turns into nullopt.
    co_return result.value_or(std::any{});
}

void Navigator::pop(std::any result)
{
    if (canPop()) {
        popTop(std::move(result));
    }
}

bool Navigator::maybePop(std::any result)
{
    if (!canPop()) {
        return false;
    }
    const PopGuard& guard = entries_.back().guard;
    // The first test is for a function being set: a page with an empty guard pops freely.
    if (guard.canPop && !guard.canPop()) {
        if (guard.onPopRefused) {
            // Copied: the handler may replace the guard or pop the page itself.
            const auto handler = guard.onPopRefused;
            handler();
        }
        return false;
    }
    popTop(std::move(result));
    return true;
}

void Navigator::popUntilFirst()
{
    // From depth 3 this pops twice, and each pop tells the observers and answers its pusher.
    while (canPop()) {
        popTop({});
    }
}

void Navigator::popTop(std::any result)
{
    // Taken off the stack before any outside code runs, so observers that push or pop find a
    // consistent stack. The local entry keeps the completer alive until it is used below.
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    QWidget* const revealed = currentPage();
    // Null if the page was deleted elsewhere; its pusher is still answered.
    if (entry.page) {
        stack_->removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
    stack_->setCurrentWidget(revealed);
    for (const auto& observer : observers_) {
        if (observer) {
            observer->didPop(entry.page, revealed);
        }
    }
    emit stackChanged();
    // By now the page is off the stack and the observers know, so a resumed pusher sees the final
    // state.
    entry.result->complete(std::move(result));
}

QWidget* Navigator::currentPage() const
{
    return entries_.empty() ? nullptr : entries_.back().page.data();
}

QWidget* Navigator::firstPage() const
{
    return entries_.empty() ? nullptr : entries_.front().page.data();
}

bool Navigator::isCurrent(const QWidget* page) const
{
    return page != nullptr && currentPage() == page;
}

bool Navigator::isPresent(const QWidget* page) const
{
    // Null is refused first, because an entry whose page was deleted would compare equal to it.
    return page != nullptr && std::ranges::any_of(entries_, [&](const Entry& e) { return e.page == page; });
}

// The result points into entries_, so it holds only until the next push or pop.
Navigator::Entry* Navigator::entryOf(const QWidget* page)
{
    const auto found = std::ranges::find_if(entries_, [&](const Entry& e) { return e.page == page; });
    return found == entries_.end() ? nullptr : &*found;
}

void Navigator::setPopGuard(const QWidget* page, PopGuard guard)
{
    if (Entry* entry = entryOf(page)) {
        entry->guard = std::move(guard);
    }
}

void Navigator::addObserver(RouteObserver& observer)
{
    // Adding an observer twice therefore lists it once, moved to the end.
    removeObserver(observer);
    observers_.emplace_back(&observer);
}

void Navigator::removeObserver(RouteObserver& observer)
{
    // Also drops observers that were destroyed without being removed.
    std::erase_if(observers_, [&](const QPointer<RouteObserver>& o) { return o == &observer || !o; });
}

} // namespace app
