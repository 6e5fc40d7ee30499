#pragma once

#include <exception>

namespace channels {
class BinaryMessenger;
}

namespace app {

class DocumentRepository;
class LanguageController;
class MacosMenuController;
class TimerSource;
class VelmoraAccountService;

// What every page is handed when it is built: the process-wide objects the root owns for the
// life of the process. The context only refers to them.
class AppContext {
public:
    struct Parts {
        DocumentRepository& repository;
        LanguageController& language;
        // The application's side of the channels to the host.
        channels::BinaryMessenger& messenger;
        TimerSource& timers;
        // Null when the account set-up failed; `accountError` then holds the failure.
        VelmoraAccountService* accountService = nullptr;
        std::exception_ptr accountError = {};
        // Null until the menu bar exists (and in tests that do not need it).
        MacosMenuController* menu = nullptr;
    };

    explicit AppContext(Parts parts) : parts_(parts) {}

    [[nodiscard]] DocumentRepository& repository() const { return parts_.repository; }
    // Emits languageChanged when the user picks another language.
    [[nodiscard]] LanguageController& language() const { return parts_.language; }
    [[nodiscard]] channels::BinaryMessenger& messenger() const { return parts_.messenger; }
    [[nodiscard]] TimerSource& timers() const { return parts_.timers; }
    [[nodiscard]] VelmoraAccountService* accountService() const { return parts_.accountService; }
    [[nodiscard]] const std::exception_ptr& accountError() const { return parts_.accountError; }
    [[nodiscard]] MacosMenuController* menu() const { return parts_.menu; }

private:
    Parts parts_;
};

} // namespace app
