#pragma once

#include "palvex_pdf/data/document_repository.h"

#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

namespace channels {
class BinaryMessenger;
}

namespace app {

class AppContext;
class DocumentRepository;
class LanguageController;
class LibraryOwnerGuard;
class LibraryOwnerStore;
class DesktopMenuBar;
class DesktopMenuController;
class Navigator;
class VelmoraAccountService;
class VelmoraSecureAuthStorage;

// The application root: owns the library, the language and the account service for the life of
// the process, hands them to every page through the AppContext, keeps the library's account gate
// in step with the signed-in account, and puts every route inside the menu bar.
class PalvexPdfApp : public QWidget {
    Q_OBJECT

public:
    // What the account set-up produced. The service, when there is one, stands on the others.
    struct Account {
        std::unique_ptr<LibraryOwnerStore> ownerStore;
        std::unique_ptr<VelmoraSecureAuthStorage> authStorage;
        std::unique_ptr<LibraryOwnerGuard> ownerGuard;
        std::unique_ptr<VelmoraAccountService> service;
        // Why there is no service.
        std::exception_ptr error;
        // The owner recorded in the keyring, and whether the keyring could not be read for it.
        std::optional<QString> ownerId;
        bool ownerUnreadable = false;
        // Why the owner could not be read, for the home screen.
        std::optional<OwnerUnreadableReason> ownerUnreadableReason;

        Account();
        Account(Account&&) noexcept;
        Account& operator=(Account&&) noexcept;
        ~Account();
    };

    PalvexPdfApp(std::unique_ptr<DocumentRepository> repository, std::unique_ptr<LanguageController> language, Account account,
                 channels::BinaryMessenger& messenger, DesktopMenuController& menu, QWidget* parent = nullptr);
    ~PalvexPdfApp() override;

    [[nodiscard]] DocumentRepository& repository() const { return *repository_; }
    [[nodiscard]] LanguageController& languageController() const { return *language_; }
    [[nodiscard]] VelmoraAccountService* accountService() const { return account_.service.get(); }
    [[nodiscard]] const std::exception_ptr& accountError() const { return account_.error; }
    [[nodiscard]] const std::optional<QString>& ownerId() const { return account_.ownerId; }
    [[nodiscard]] bool ownerUnreadable() const { return account_.ownerUnreadable; }
    [[nodiscard]] const AppContext& context() const { return *context_; }
    [[nodiscard]] Navigator& navigator() const { return *navigator_; }
    [[nodiscard]] DesktopMenuBar& menuBar() const { return *menuBar_; }

private:
    void followAccount();
    void showAbout();

    std::unique_ptr<DocumentRepository> repository_;
    std::unique_ptr<LanguageController> language_;
    Account account_;
    std::unique_ptr<AppContext> context_;
    Navigator* navigator_ = nullptr;
    // Declared last so the routes go first, while everything they were handed still exists.
    std::unique_ptr<DesktopMenuBar> menuBar_;
};

} // namespace app
