#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace app {

class LibraryAccountSync;
class LibrarySyncBinding;

// What the status line reads of an engine.
struct LibrarySyncFacts {
    bool started = false;
    bool syncing = false;
    std::exception_ptr error;
    std::optional<QString> issueName;
    qsizetype pendingCount = 0;

    static LibrarySyncFacts of(const LibraryAccountSync& engine);
};

// What the status line shows: the text's key with its count or item name, spinning or not.
struct LibrarySyncLine {
    // "velmoraSync.*"; with `issueName`, the detail of "velmoraSync.itemError".
    QString key;
    qsizetype count = 0;
    std::optional<QString> issueName;
    bool busy = false;
    bool error = false;

    friend bool operator==(const LibrarySyncLine&, const LibrarySyncLine&) = default;
};

// The line for an engine's facts, or none when there is nothing to tell.
std::optional<LibrarySyncLine> librarySyncLine(const LibrarySyncFacts& facts);
// The text key of an engine failure.
QString librarySyncErrorKey(const std::exception_ptr& error);

// The status line of the cloud library under the home's quick actions: what the engine of the
// signed-in account is doing, or nothing at all while there is no engine or nothing to tell.
// Rebuilt on every change the binding announces; its card carries the key "library-sync-status".
class LibrarySyncStatus : public QWidget {
    Q_OBJECT

public:
    explicit LibrarySyncStatus(LibrarySyncBinding& binding, QWidget* parent = nullptr);

    // Whether the line shows anything.
    [[nodiscard]] bool isShowing() const { return line_.has_value(); }
    [[nodiscard]] const std::optional<LibrarySyncLine>& line() const { return line_; }
    // The text as shown.
    [[nodiscard]] QString text() const;
    // Shows `line` (none: nothing) until the binding announces its next change.
    void showLine(std::optional<LibrarySyncLine> line);

private:
    void rebuild();
    void applyText();

    QPointer<LibrarySyncBinding> binding_;
    std::optional<LibrarySyncLine> line_;
    QWidget* card_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    QWidget* leading_ = nullptr;
    QLabel* label_ = nullptr;
};

} // namespace app
