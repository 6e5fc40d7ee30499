#pragma once

#include "palvex_pdf/data/library_change.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace app {

// The cloud library engine's append-only journal: one JSON line {"kind", "id", "nonce"} per
// change that could not go into the state file yet. A line counts once it ends in "\n"; a crash
// in the middle of an append leaves an unterminated last line, which replay ignores and the next
// append cuts away first, so that a later line never joins it.
class LibrarySyncJournal {
public:
    // The blocking steps of an append, in order.
    enum class Step {
        cutTornTail, // an unterminated last line is cut back to the last line end, and flushed
        appendLine,  // the line is appended (the journal created when missing) and flushed
        syncFolder,  // only after the journal was created: the folder's entries are flushed
    };
    // Runs one step and completes when it has; by default on a worker. Tests end the process at
    // a step.
    using StepRunner = std::function<QCoro::Task<>(Step, std::function<void()>)>;

    static constexpr qsizetype maximumFileBytes = 64 * 1024 * 1024;

    // The line of one change, "\n" included; `nonce` is the time of writing in microseconds.
    [[nodiscard]] static QByteArray line(const LibraryChange& change, std::int64_t nonce);

    // Appends a line to the journal at `path`, creating it and its folder when missing.
    static QCoro::Task<> append(QString path, QByteArray line, StepRunner runStep = {});

    // The changes of a journal's text, in order, each with origin `user`. Lines may end in "\n",
    // "\r\n" or "\r"; empty lines are skipped and an unterminated last line is ignored. A complete
    // line that is not an object with a known "kind" name and a text "id" throws FormatException.
    [[nodiscard]] static QList<LibraryChange> parse(QByteArrayView text);
};

} // namespace app
