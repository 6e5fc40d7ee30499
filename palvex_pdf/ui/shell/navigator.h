#pragma once

#include "palvex_pdf/core/completer.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

namespace app {

class RouteObserver;

// A page's say over being popped by the back button or Esc-like requests (maybePop): while
// `canPop` answers false the page stays, and `onPopRefused` runs instead (for example to ask
// whether pending edits should be kept).
struct PopGuard {
    std::function<bool()> canPop;
    std::function<void()> onPopRefused;
};

// The stack of pushed pages of one window. Only the top page is shown; pages below keep their
// state. A pushed page's pusher may await its result; a page popped without a result answers
// "nothing", and a pusher still waiting when the navigator goes (its window closed) is ended
// with AwaitAbandoned instead of resuming on pages that went with it. Popped pages are deleted once the event loop runs again,
// so a page may pop itself from inside one of its own handlers.
class Navigator : public QWidget {
    Q_OBJECT

public:
    // `home` becomes the first page, which is never popped.
    explicit Navigator(QWidget* home, QWidget* parent = nullptr);

    // The navigator `widget` lives in: its nearest ancestor, else the one of its window (so
    // dialogs shown over the window find it too). Null when there is none.
    static Navigator* of(const QWidget* widget);

    // Shows `page` on top (the navigator takes ownership) and completes when it is popped.
    QCoro::Task<std::any> pushRoute(QWidget* page);
    // Shows `page` on top when nobody waits for its result: no coroutine is left suspended on a
    // page that is still shown when the window closes.
    void pushWithoutResult(QWidget* page);
    // The same, with the result typed: "nothing" for no result or a result of another type.
    template <typename T> QCoro::Task<std::optional<T>> push(QWidget* page)
    {
        const std::any result = co_await pushRoute(page);
        if (const T* typed = std::any_cast<T>(&result)) {
            co_return *typed;
        }
        co_return std::nullopt;
    }

    // Pops the top page with `result`, whatever its guard says. Does nothing on the first page.
    void pop(std::any result = {});
    // Pops the top page when it allows it; when its guard refuses, runs its refusal handler.
    // Answers whether the page was popped.
    bool maybePop(std::any result = {});
    // Pops every page above the first one, top first (guards are not asked).
    void popUntilFirst();

    [[nodiscard]] bool canPop() const { return entries_.size() > 1; }
    [[nodiscard]] int depth() const { return static_cast<int>(entries_.size()); }
    [[nodiscard]] QWidget* currentPage() const;
    [[nodiscard]] QWidget* firstPage() const;
    // Is `page` the page in front?
    [[nodiscard]] bool isCurrent(const QWidget* page) const;
    // Is `page` still on the stack (in front or covered)?
    [[nodiscard]] bool isPresent(const QWidget* page) const;

    // Installs the pop guard of a page on the stack; an empty guard removes it.
    void setPopGuard(const QWidget* page, PopGuard guard);

    void addObserver(RouteObserver& observer);
    void removeObserver(RouteObserver& observer);

signals:
    // After every push and pop, once the stack is consistent.
    void stackChanged();

private:
    struct Entry {
        QPointer<QWidget> page;
        PopGuard guard;
        std::unique_ptr<Completer<std::any>> result;
    };

    Entry* entryOf(const QWidget* page);
    // Puts the page on top and tells the observers; answers the completer its pop will answer.
    Completer<std::any>& addPage(QWidget* page);
    void popTop(std::any result);

    QStackedLayout* stack_;
    std::vector<Entry> entries_;
    std::vector<QPointer<RouteObserver>> observers_;
};

} // namespace app
