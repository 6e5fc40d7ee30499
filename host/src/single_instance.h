#pragma once

#include <palvex_pdf/core/unique_fd.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

namespace host {

// The URLs a launch was given: paths are made absolute against the launch's own working folder
// (a second launch hands them to a process with another one), file and other URLs stay as given.
QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingFolder);

// One running program per user: the first launch listens on a local socket in a private folder,
// later launches hand their URLs to it and end.
class SingleInstance {
public:
    // "$XDG_RUNTIME_DIR/palvex_pdf-instance" when the runtime folder is set, otherwise a folder
    // of this user's own under the temporary directory.
    [[nodiscard]] static QString defaultFolder();

    // A bound, listening socket owned by the first launch.
    class Listener {
    public:
        Listener(int fd, QString path);
        Listener(Listener&& other) noexcept = default;
        Listener& operator=(Listener&&) = delete;
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        [[nodiscard]] const QString& path() const { return path_; }
        // Hands the descriptor over; the listener no longer closes it.
        [[nodiscard]] int release();

    private:
        app::UniqueFd fd_;
        QString path_;
    };

    enum class Outcome {
        primary,    // this launch listens: it becomes the running program
        handedOff,  // the running program took the URLs: this launch ends
        refused,    // a running program exists but did not take them
        standalone, // no safe place for the socket: run without the hand-off
    };

    struct Claim {
        Outcome outcome = Outcome::standalone;
        std::optional<Listener> listener;
        QString message;
    };

    // Decides under a lock file in `folder`, so two launches at once cannot both listen. A socket
    // left by a program that was killed is replaced. `answerTimeoutMs` bounds the wait for the
    // running program to confirm the hand-off.
    [[nodiscard]] static Claim claim(const QString& folder, const QList<QUrl>& urls, int answerTimeoutMs = 30000);
};

// The first launch's side: accepts hand-offs from later launches of the same user (checked on
// the connection with SO_PEERCRED) and passes their URLs on. Anything malformed, oversized or
// from another user is dropped without an answer.
class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    using UrlsHandler = std::function<void(const QList<QUrl>&)>;

    SingleInstanceServer(SingleInstance::Listener listener, UrlsHandler onUrls, uid_t acceptedUid, QObject* parent = nullptr);
    SingleInstanceServer(SingleInstance::Listener listener, UrlsHandler onUrls, QObject* parent = nullptr);
    // Removes the socket file unless another program has replaced it.
    ~SingleInstanceServer() override;

private:
    void accept();
    void read(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    UrlsHandler onUrls_;
    uid_t acceptedUid_;
    QString path_;
    ino_t inode_ = 0;
};

} // namespace host
