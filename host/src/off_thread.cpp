/*
 * Runs work on a pool thread and hands the continuation it returns back to the GUI thread as a
 * queued call.
 */
#include "off_thread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThreadPool>

#include <exception>

namespace host {
namespace {

Q_LOGGING_CATEGORY(lcOffThread, "velmora.host.work")

} // namespace

void runOffThread(std::function<GuiContinuation()> work, QThreadPool* pool)
{
    (pool != nullptr ? pool : QThreadPool::globalInstance())->start([work = std::move(work)] {
        GuiContinuation then;
        try {
            then = work();
        } catch (const std::exception& e) {
            qCCritical(lcOffThread) << "background work failed:" << e.what();
        } catch (...) {
            qCCritical(lcOffThread) << "background work failed";
        }
        // Empty when the work threw or returned nothing to run; no event is posted then.
        if (then) {
            onGuiThread(std::move(then));
        }
    });
}

void onGuiThread(std::function<void()> work)
{
    // Queued even when the caller is already on the GUI thread, so the work never runs inside this
    // call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace host
