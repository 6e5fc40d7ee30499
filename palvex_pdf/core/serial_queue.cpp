#include "palvex_pdf/core/serial_queue.h"

#include <QMetaObject>

namespace app {

void SerialQueue::handOver()
{
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    // The queue stays busy while the next waiter is scheduled, so no newcomer slips ahead. It
    // resumes from the event loop rather than inside the finishing operation's unwinding.
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    QMetaObject::invokeMethod(context_, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace app
