#pragma once

#include "palvex_pdf/ui/account/global_pdf_actions.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;

namespace app {

class ElidedLabel;
class IconButton;
class LanguageSelector;

// What a screen hands its account button.
struct AccountActionOptions {
    using DocumentAction = std::function<QCoro::Task<>()>;

    // The hosting screen's own actions on its current document; empty: pick a PDF file.
    DocumentAction onPrint = {};
    DocumentAction onWhatsApp = {};
    DocumentAction onEmail = {};
    // Handed to the account page, which calls it when it sends the user home.
    std::function<void()> onNavigateHome = {};
    // Awaited before the account page opens and before a sign-out (the vault locks in it).
    std::function<QCoro::Task<>()> beforeAccountAction = {};
};

// The right end of the application's toolbars: the language button and the account button,
// whose menu says whether the account is usable and offers printing, WhatsApp and e-mail of a
// PDF and the application information. A screen showing a document gives its own print,
// WhatsApp and e-mail actions; without them the menu asks for a PDF file of the computer.
// Object names: "account_button", "account_menu", "account_status", "account_print",
// "account_whatsapp", "account_email", "account_information".
class AccountAction : public QWidget {
    Q_OBJECT

public:
    static constexpr int menuWidth = 284;

    using DocumentAction = AccountActionOptions::DocumentAction;
    using Options = AccountActionOptions;

    // `context` keeps the repository, the messenger and the panels the menu's actions use.
    explicit AccountAction(const AppContext& context, Options options = {}, QWidget* parent = nullptr);
    ~AccountAction() override;

    [[nodiscard]] IconButton* button() const { return button_; }
    [[nodiscard]] QMenu* menu() const { return menu_; }
    [[nodiscard]] LanguageSelector* languageSelector() const { return language_; }

    // Opens the menu under the button, or closes it when open.
    void toggleMenu();

private:
    using PickedAction = QCoro::Task<> (GlobalPdfActions::*)(QWidget*) const;

    QAction* addEntry(const QString& key, const QString& icon, const QString& textKey);
    void refreshTexts();
    QCoro::Task<> runDocumentAction(DocumentAction hostAction, PickedAction picked);
    QCoro::Task<> openInformation();

    AppContext context_;
    Options options_;
    GlobalPdfActions pickedPdf_;
    LanguageSelector* language_;
    IconButton* button_;
    QMenu* menu_;
    QLabel* title_;
    ElidedLabel* status_;
    std::vector<std::pair<QAction*, QString>> entries_;
};

} // namespace app
