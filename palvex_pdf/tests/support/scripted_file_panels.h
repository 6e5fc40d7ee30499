#pragma once

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/kit/file_panels.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <memory>

namespace app::testing {

// File panels whose answers a test gives: queued before the request (answered at once, in
// order) or given while the request waits, as a user would. Every request is recorded.
class ScriptedFilePanels final : public FilePanels {
public:
    enum class Kind { openFile, openFiles, saveFile };
    struct Request {
        Kind kind;
        QPointer<QWidget> context;
        std::vector<FileTypeGroup> types;
        QString suggestedName;
    };
    // The chosen paths; nothing = the panel was cancelled.
    using Answer = std::optional<QStringList>;

    // Queues the answer of the next request, or gives it to the oldest waiting one.
    void answer(Answer answer);
    void choose(const QString& path) { answer(QStringList{path}); }
    void cancel() { answer(std::nullopt); }

    [[nodiscard]] const std::vector<Request>& requests() const { return requests_; }
    [[nodiscard]] int waitingCount() const { return static_cast<int>(waiting_.size()); }

    QCoro::Task<std::optional<QString>> openFile(QWidget* context, std::vector<FileTypeGroup> types) override;
    QCoro::Task<QStringList> openFiles(QWidget* context, std::vector<FileTypeGroup> types) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget* context, QString suggestedName, FileTypeGroup type) override;

private:
    QCoro::Task<Answer> ask(Request request);

    std::vector<Request> requests_;
    std::deque<Answer> queued_;
    std::deque<std::shared_ptr<Completer<Answer>>> waiting_;
};

} // namespace app::testing
