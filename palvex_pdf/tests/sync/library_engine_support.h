#pragma once

#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/sync/library_account_sync.h"
#include "sync/counting_signal.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace app::testing {

// The text of a state file with the given fields; `revisions` becomes "documentRevisions".
inline QByteArray stateText(const QString& ownerId, OrderedJson generation, OrderedJson revisions = OrderedJson::object(), int version = 1,
                            OrderedJson replayedHash = nullptr)
{
    OrderedJson json = OrderedJson::object();
    json["version"] = version;
    json["ownerId"] = ownerId.toStdString();
    json["generation"] = std::move(generation);
    json["replayedPendingHash"] = std::move(replayedHash);
    json["documentRevisions"] = std::move(revisions);
    json["folderRevisions"] = OrderedJson::object();
    for (const char* key : {"newDocuments", "changedDocuments", "deletedDocuments", "newFolders", "changedFolders", "deletedFolders"}) {
        json[key] = OrderedJson::array();
    }
    return toJsonText(json);
}

// The engine's last failure as an E; nothing when there is none or it is of another kind.
template <typename E> std::optional<E> lastErrorAs(const LibraryAccountSync& engine)
{
    try {
        if (engine.lastError()) {
            std::rethrow_exception(engine.lastError());
        }
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The message of the engine's last failure, or "no failure".
inline QString lastErrorText(const LibraryAccountSync& engine)
{
    const std::optional<AppException> failure = lastErrorAs<AppException>(engine);
    return failure ? failure->message() : QStringLiteral("no failure");
}

// Waits (at most 60 s) until `done` holds, failing the test clearly otherwise.
template <typename F> bool eventually(F done, const char* what)
{
    const bool reached = QTest::qWaitFor(done, 60000);
    EXPECT_TRUE(reached) << "never happened within 60 s: " << what;
    return reached;
}

} // namespace app::testing
