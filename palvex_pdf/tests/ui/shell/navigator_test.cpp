// Guards the page stack: results reaching the wrong pusher, guards ignored, pages left behind.
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/route_observer.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace app {
namespace {

// Pushes named label pages onto a Navigator and checks who is on top, what each pusher receives
// and when pages are destroyed. A push returns a task that ends when its page leaves the stack,
// with the popped value or with nothing, so tests keep the task, pop, and then run it to read the
// answer. Pop guards and route observers are attached to single pages. Deletion is deferred, so
// tests that look at a page's lifetime call settle() first.
QWidget* page(const QString& name)
{
    auto* widget = new QLabel(name);
    widget->setObjectName(name);
    return widget;
}

// Lets queued answers and deferred deletions run.
void settle()
{
    // One pass can queue further work, such as a resumed coroutine that posts another event, so
    // the passes are repeated.
    for (int i = 0; i < 3; ++i) {
        // processEvents() alone does not carry out deferred deletions; they have to be sent
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// The window owns the navigator, and home is declared before it because its constructor takes that
// page.
class NavigatorTest : public ::testing::Test {
protected:
    QWidget window;
    QWidget* home = page(QStringLiteral("home"));
    Navigator* navigator = new Navigator(home, &window);
};

TEST_F(NavigatorTest, PoppedResultReachesItsOwnPusherOnly)
{
    auto* first = page(QStringLiteral("first"));
    auto* second = page(QStringLiteral("second"));
    auto firstResult = navigator->push<QString>(first);
    auto secondResult = navigator->push<int>(second);
    EXPECT_TRUE(navigator->isCurrent(second));
    EXPECT_TRUE(navigator->isPresent(first));
    EXPECT_FALSE(navigator->isCurrent(first));

    // Only the top page is popped: 42 goes to the int push of second, while the task of first
    // stays pending.
    navigator->pop(42);
    EXPECT_EQ(testing::run(std::move(secondResult)), std::optional<int>(42));
    EXPECT_TRUE(navigator->isCurrent(first));
    EXPECT_FALSE(navigator->isPresent(second));

    // A result of another type than the pusher expects reads as "nothing".
    navigator->pop(7);
    EXPECT_EQ(testing::run(std::move(firstResult)), std::nullopt);
    EXPECT_TRUE(navigator->isCurrent(home));
    EXPECT_FALSE(navigator->canPop());
}

TEST_F(NavigatorTest, PoppedPageIsDeletedOnlyAfterItsHandlerReturns)
{
    // QPointer turns null when the widget is destroyed, which makes the moment of deletion
    // visible.
    QPointer<QWidget> popped = page(QStringLiteral("popped"));
    auto result = navigator->pushRoute(popped);
    navigator->pop();
    EXPECT_FALSE(popped.isNull()) << "a page popping itself must survive its own handler";
    testing::run(std::move(result));
    settle();
    EXPECT_TRUE(popped.isNull());
}

TEST_F(NavigatorTest, RefusedPopKeepsThePageAndRunsItsHandler)
{
    auto* editor = page(QStringLiteral("editor"));
    auto result = navigator->push<bool>(editor);
    bool pendingEdits = true;
    int refusals = 0;
    // The first function says whether the page may go, the second runs when it may not. With
    // pendingEdits true the pop is refused and refusals becomes 1.
    navigator->setPopGuard(editor, {[&] { return !pendingEdits; }, [&] { ++refusals; }});

    EXPECT_FALSE(navigator->maybePop(true));
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(navigator->isCurrent(editor));

    pendingEdits = false;
    EXPECT_TRUE(navigator->maybePop(true));
    // The value from the refused attempt was not delivered; the pusher gets its answer from the
    // pop that succeeded.
    EXPECT_EQ(testing::run(std::move(result)), std::optional<bool>(true));
    EXPECT_EQ(refusals, 1);
}

TEST_F(NavigatorTest, PopUntilFirstAnswersEveryPusherAndLeavesTheHome)
{
    std::vector<QCoro::Task<std::optional<int>>> results;
    for (const auto* name : {"a", "b", "c"}) {
        auto* covered = page(QString::fromLatin1(name));
        results.push_back(navigator->push<int>(covered));
        // Guards are not asked when going home.
        navigator->setPopGuard(covered, {[] { return false; }, {}});
    }
    // Three pushed pages plus the home give 4.
    EXPECT_EQ(navigator->depth(), 4);
    navigator->popUntilFirst();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(navigator->isCurrent(home));
    for (auto& result : results) {
        EXPECT_EQ(testing::run(std::move(result)), std::nullopt);
    }
    // On the first page every pop is a no-op.
    navigator->popUntilFirst();
    navigator->pop();
    EXPECT_FALSE(navigator->maybePop());
    EXPECT_TRUE(navigator->isCurrent(home));
}

// A page that awaits the page it pushed and then uses itself, as screens do.
class PushingPage : public QLabel {
public:
    explicit PushingPage(std::shared_ptr<QStringList> events) : events_(std::move(events)) {}
    QCoro::Task<> openAndUse()
    {
        // The code after this await uses the page itself, so it must not resume once the page is
        // destroyed.
        const std::optional<int> answer = co_await Navigator::of(this)->push<int>(page(QStringLiteral("covering")));
        setText(QString::number(answer.value_or(0)));
        events_->append(QStringLiteral("continued"));
    }

private:
    // Shared with the test, so the log can still be read after the page is gone.
    std::shared_ptr<QStringList> events_;
};

TEST_F(NavigatorTest, APusherWhoseWindowClosesNeverRunsOnItsDestroyedPage)
{
    const auto events = std::make_shared<QStringList>();
    auto* pusher = new PushingPage(events);
    auto pushed = navigator->push<int>(pusher);
    // Task and log are passed as parameters, not captured: the closure is a temporary that dies
    // with this statement, while parameters live in the coroutine's own frame.
    auto waiting = [](QCoro::Task<> task, std::shared_ptr<QStringList> log) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const AwaitAbandoned&) {
            log->append(QStringLiteral("abandoned"));
        }
    }(pusher->openAndUse(), events);
    // Stands in for the closing window, with both the pusher and its covering page still on the
    // stack. A deleted child leaves its parent, so the window does not delete the navigator again.
    delete navigator;
    settle();
    // Under AddressSanitizer a continuation on the deleted page would stop the test here.
    EXPECT_EQ(*events, QStringList{QStringLiteral("abandoned")});
    // The pusher's own push was never answered either, so its task ends with the same exception
    // and not with an empty result.
    EXPECT_THROW(testing::run(std::move(pushed)), AwaitAbandoned);
}

struct RecordingAware final : RouteAware {
    QStringList events;
    void didPush() override { events << QStringLiteral("push"); }
    void didPop() override { events << QStringLiteral("pop"); }
    void didPushNext() override { events << QStringLiteral("pushNext"); }
    void didPopNext() override { events << QStringLiteral("popNext"); }
};

TEST_F(NavigatorTest, ObserverTellsSubscribersWhenTheirPageIsCoveredAndUncovered)
{
    RouteObserver observer;
    navigator->addObserver(observer);
    auto* reader = page(QStringLiteral("reader"));
    auto readerResult = navigator->pushRoute(reader);
    RecordingAware aware;
    // The reader is already on the stack, yet the expected events begin with push, so a subscriber
    // that comes after the push must still be told of it.
    observer.subscribe(aware, reader);

    auto vaultResult = navigator->pushRoute(page(QStringLiteral("vault")));
    // Removes the vault, which uncovers the reader (popNext); the second pop removes the reader
    // itself (pop).
    navigator->pop();
    navigator->pop();
    // Ends the subscription while aware still exists, since it is destroyed before the observer.
    observer.unsubscribe(aware);
    EXPECT_EQ(aware.events, (QStringList{"push", "pushNext", "popNext", "pop"}));
    testing::run(std::move(vaultResult));
    testing::run(std::move(readerResult));
}

TEST_F(NavigatorTest, WidgetsFindTheirNavigatorAlsoFromOutsideThePages)
{
    // Three positions are covered: inside a page, in the window but outside the pages, and in a
    // separate window with no navigator, which yields null.
    auto* inner = new QLabel(home);
    auto* overWindow = new QLabel(&window);
    QWidget stranger;
    EXPECT_EQ(Navigator::of(inner), navigator);
    EXPECT_EQ(Navigator::of(overWindow), navigator);
    EXPECT_EQ(Navigator::of(&stranger), nullptr);
}

} // namespace
} // namespace app
