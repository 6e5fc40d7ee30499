#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace host {

// Hands a PDF or DOCX to the program the desktop names for its type (xdg-open), and reports once
// whether that went well. The program itself is not watched: a hand-over that neither fails to
// start nor ends badly within the success mark counts as success.
class PdfInWordOpener {
public:
    class OpenError : public std::exception {
    public:
        enum class Case { invalidPdf, invalidDocx, sourceMissing, wordMissing, wordLaunchFailed };
        explicit OpenError(Case kind);
        [[nodiscard]] Case kind() const { return kind_; }
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }
        friend bool operator==(const OpenError& a, const OpenError& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
        std::string what_;
    };

    struct Settings {
        QString xdgOpen = QStringLiteral("/usr/bin/xdg-open");
        QString xdgMime = QStringLiteral("/usr/bin/xdg-mime");
        // The environment of both programs; by default the host's own, which is the desktop
        // session's, because the opened program belongs to the user's session.
        std::optional<QStringList> environment;
        std::chrono::milliseconds successMark{std::chrono::seconds(5)};
        std::chrono::milliseconds handlerQueryLimit{std::chrono::seconds(10)};
    };

    // Called once on the GUI thread: no error on success, else an OpenError or the
    // ProcessStartError of xdg-open.
    using Completion = std::function<void(std::exception_ptr)>;

    PdfInWordOpener();
    explicit PdfInWordOpener(Settings settings);

    // `extension` is "pdf" or "docx". Call on the GUI thread; returns at once. The path checks
    // answer at once; the look-up of the type's program and the hand-over run on the global
    // thread pool.
    void launch(const QString& sourcePath, const QString& extension, Completion completion) const;

private:
    Settings settings_;
};

} // namespace host
