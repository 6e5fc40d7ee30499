#pragma once

#include "palvex_pdf/data/library_change.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace app {

// The cloud library engine's append-only journal: one JSON line {"kind", "id", "nonce"} per
// change that could not go into the state file yet. A line counts once it ends in "\n"; a crash
// in the middle of an append leaves an unterminated last line, which replay ignores and which is
// cut away before this object's first append, so that a later line never joins it. Only a crash
// or a failed append leaves such a line, so the tail is looked at once, and again only after an
// append of this object failed.
class LibrarySyncJournal {
public:
    // The blocking steps of an append, in order.
    enum class Step {
        cutTornTail, // first append, or after a failed one: an unterminated last line is cut back to the last line end, and flushed
        appendLine,  // the line is appended (the journal created when missing) and flushed
        syncFolder,  // only after the journal was created: the folder's entries are flushed
    };
    // Runs one step and completes when it has; by default on a worker. Tests end the process at
    // a step.
    using StepRunner = std::function<QCoro::Task<>(Step, std::function<void()>)>;

    static constexpr qsizetype maximumFileBytes = 64 * 1024 * 1024;

    explicit LibrarySyncJournal(QString path) : path_(std::move(path)) {}

    [[nodiscard]] const QString& path() const { return path_; }

    // The line of one change, "\n" included; `nonce` is the time of writing in microseconds.
    [[nodiscard]] static QByteArray line(const LibraryChange& change, std::int64_t nonce);

    // Appends a line, creating the journal and its folder when missing. Appends of one journal
    // must not overlap (the caller chains them), and the object must outlive the append.
    QCoro::Task<> append(QByteArray line, StepRunner runStep = {});

    // The journal's text, or nothing when there is none. Blocking.
    [[nodiscard]] static std::optional<QByteArray> read(const QString& path);

    // The changes of a journal's text, in order, each with origin `user`. Lines may end in "\n",
    // "\r\n" or "\r"; empty lines are skipped and an unterminated last line is ignored. A complete
    // line that is not an object with a known "kind" name and a text "id" throws FormatException.
    [[nodiscard]] static QList<LibraryChange> parse(QByteArrayView text);

private:
    QString path_;
    // Whether the file's end is known to be a line end (or there is no file) as far as this
    // object's appends go.
    bool tailSound_ = false;
};

} // namespace app
