/*
 * Pairs the answers a test gives with the requests the panels receive, in order of arrival on
 * either side. The three panel methods build a request and pass it to ask(), which records it and
 * then takes a queued answer or waits for answer() to supply one. Since answer() queues only when
 * nobody waits and ask() waits only when nothing is queued, the two queues are not filled at the
 * same time.
 */
#include "support/scripted_file_panels.h"

namespace app::testing {

void ScriptedFilePanels::answer(Answer answer)
{
    if (waiting_.empty()) {
        queued_.push_back(std::move(answer));
        return;
    }
    const auto next = waiting_.front();
    // Removed before completing, so a request already being answered is no longer counted as
    // waiting.
    waiting_.pop_front();
    next->complete(std::move(answer));
}

QCoro::Task<ScriptedFilePanels::Answer> ScriptedFilePanels::ask(Request request)
{
    requests_.push_back(std::move(request));
    if (!queued_.empty()) {
        Answer answer = std::move(queued_.front());
        queued_.pop_front();
        co_return answer;
    }
    auto waiting = std::make_shared<Completer<Answer>>();
    waiting_.push_back(waiting);
    std::optional<Answer> given = co_await *waiting;
    // A completer that ends without a value counts as a cancelled panel.
    co_return given.value_or(std::nullopt);
}

QCoro::Task<std::optional<QString>> ScriptedFilePanels::openFile(QWidget* context, std::vector<FileTypeGroup> types)
{
    Request request{Kind::openFile, context, std::move(types), QString()};
    const Answer chosen = co_await ask(std::move(request));
    // An empty list of paths gives the same result as a cancelled panel.
    co_return chosen && !chosen->isEmpty() ? std::optional<QString>(chosen->constFirst()) : std::nullopt;
}

QCoro::Task<QStringList> ScriptedFilePanels::openFiles(QWidget* context, std::vector<FileTypeGroup> types)
{
    Request request{Kind::openFiles, context, std::move(types), QString()};
    const Answer chosen = co_await ask(std::move(request));
    co_return chosen.value_or(QStringList());
}

QCoro::Task<std::optional<QString>> ScriptedFilePanels::saveFile(QWidget* context, QString suggestedName, FileTypeGroup type)
{
    std::vector<FileTypeGroup> types;
    types.push_back(std::move(type));
    Request request{Kind::saveFile, context, std::move(types), std::move(suggestedName)};
    const Answer chosen = co_await ask(std::move(request));
    co_return chosen && !chosen->isEmpty() ? std::optional<QString>(chosen->constFirst()) : std::nullopt;
}

} // namespace app::testing
