#pragma once

#include <exception>
#include <functional>

class QWidget;

namespace channels {
class BinaryMessenger;
}

namespace app {

class DocumentRepository;
class LanguageController;
class DesktopMenuController;
class FilePanels;
class TimerSource;
class VelmoraAccountService;
class WallClock;
struct VaultPageRequest;
class AppContext;

// Makes the vault screen for a request; tests install one that answers at once.
using VaultPageFactory = std::function<QWidget*(const AppContext&, const VaultPageRequest&)>;

// What every page is handed when it is built: the process-wide objects the root owns for the
// life of the process. The context only refers to them.
class AppContext {
public:
    struct Members {
        DocumentRepository& repository;
        LanguageController& language;
        // The application's side of the channels to the host.
        channels::BinaryMessenger& messenger;
        TimerSource& timers;
        // Null when the account set-up failed; `accountError` then holds the failure.
        VelmoraAccountService* accountService = nullptr;
        std::exception_ptr accountError = {};
        // Null until the menu bar exists (and in tests that do not need it).
        DesktopMenuController* menu = nullptr;
        // The open and save panels; null stands for the desktop's own (DialogFilePanels).
        FilePanels* filePanels = nullptr;
        // The time of day; null stands for the system's (WallClock::system).
        WallClock* wallClock = nullptr;
        // The vault screen; empty stands for the default VaultPage.
        VaultPageFactory vaultPages = {};
    };

    explicit AppContext(Members members) : members_(members) {}

    [[nodiscard]] DocumentRepository& repository() const { return members_.repository; }
    // Emits languageChanged when the user picks another language.
    [[nodiscard]] LanguageController& language() const { return members_.language; }
    [[nodiscard]] channels::BinaryMessenger& messenger() const { return members_.messenger; }
    [[nodiscard]] TimerSource& timers() const { return members_.timers; }
    [[nodiscard]] VelmoraAccountService* accountService() const { return members_.accountService; }
    [[nodiscard]] const std::exception_ptr& accountError() const { return members_.accountError; }
    [[nodiscard]] DesktopMenuController* menu() const { return members_.menu; }
    [[nodiscard]] FilePanels& filePanels() const;
    [[nodiscard]] WallClock& wallClock() const;
    // A new vault screen for `request`, to be pushed.
    [[nodiscard]] QWidget* makeVaultPage(const VaultPageRequest& request) const;

private:
    Members members_;
};

} // namespace app
