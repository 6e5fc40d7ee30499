#pragma once

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <vector>

namespace host {

// The toolkit's application-delegate base: it holds the main window outlet and passes launch
// notifications and open requests on to the plugins that asked for them (a deep-link stream
// listens for opened URLs). A subclass decides which of its notifications reach this handling.
class ApplicationDelegateBase : public QObject {
    Q_OBJECT
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void willFinishLaunching() {}
        virtual void didFinishLaunching() {}
        virtual void openUrls(const QList<QUrl>& urls) { (void)urls; }
    };

    explicit ApplicationDelegateBase(QObject* parent = nullptr) : QObject(parent) {}

    // The listener must outlive the delegate or be removed first.
    void addListener(Listener& listener) { listeners_.push_back(&listener); }
    void removeListener(Listener& listener) { std::erase(listeners_, &listener); }

    void setMainWindow(QMainWindow* window) { mainWindow_ = window; }
    [[nodiscard]] QMainWindow* mainWindow() const { return mainWindow_; }

    virtual void applicationWillFinishLaunching();
    virtual void applicationDidFinishLaunching();
    virtual void openUrls(const QList<QUrl>& urls);

private:
    QPointer<QMainWindow> mainWindow_;
    std::vector<Listener*> listeners_;
};

} // namespace host
