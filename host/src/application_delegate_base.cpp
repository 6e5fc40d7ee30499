/*
 * Passes every notification to the listeners in the order they were added; a listener must not add
 * or remove listeners during a call, because the loops walk the live vector.
 */
#include "application_delegate_base.h"

namespace host {

void ApplicationDelegateBase::applicationWillFinishLaunching()
{
    for (Listener* listener : listeners_) {
        listener->willFinishLaunching();
    }
}

void ApplicationDelegateBase::applicationDidFinishLaunching()
{
    for (Listener* listener : listeners_) {
        listener->didFinishLaunching();
    }
}

void ApplicationDelegateBase::openUrls(const QList<QUrl>& urls)
{
    for (Listener* listener : listeners_) {
        listener->openUrls(urls);
    }
}

} // namespace host
