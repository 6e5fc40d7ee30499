#pragma once

#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;

namespace app {

class AppButton;
class LanguageController;

// What the window shows when the library cannot be opened: the brand strip, the failure in the
// system's language (never the stored language choice, which lives in the library that failed)
// and a retry that runs the start-up sequence again.
class LibraryStartupError : public QWidget {
    Q_OBJECT

public:
    using Retry = std::function<QCoro::Task<>()>;

    LibraryStartupError(std::exception_ptr error, const QLocale& systemLocale, Retry retry, QWidget* parent = nullptr);

    [[nodiscard]] bool retrying() const { return retrying_; }
    [[nodiscard]] QLabel* messageLabel() const { return message_; }
    [[nodiscard]] AppButton* retryButton() const { return button_; }
    [[nodiscard]] const std::exception_ptr& error() const { return error_; }

private:
    void setRetrying(bool retrying);
    static QCoro::Task<> runRetry(QPointer<LibraryStartupError> screen, Retry retry);

    std::exception_ptr error_;
    Retry retry_;
    LanguageController* language_;
    QLabel* message_;
    AppButton* button_;
    bool retrying_ = false;
};

} // namespace app
