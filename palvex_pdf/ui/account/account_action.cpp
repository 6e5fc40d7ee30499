#include "palvex_pdf/ui/account/account_action.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/widget_tree.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_information_dialog.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/language_selector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace app {
namespace {

constexpr int accountStatusIconSize = 16;

bool accountActionShown(const QPointer<AccountAction>& action) { return action && action->isVisible(); }

} // namespace

AccountAction::AccountAction(const AppContext& context, Options options, QWidget* parent)
    : QWidget(parent), context_(context), options_(std::move(options)), pickedPdf_(context, this),
      language_(new LanguageSelector(this)), button_(new IconButton(QStringLiteral("account_circle"), this)),
      menu_(new QMenu()), title_(new QLabel(QStringLiteral("PDF VELMORA"))), status_(new ElidedLabel())
{
    setObjectName(QStringLiteral("account-action"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(language_);
    row->addWidget(button_);
    button_->setObjectName(QStringLiteral("account_button"));
    bindToolTip(button_, QStringLiteral("account.myAccount"));
    connect(button_, &QAbstractButton::clicked, this, &AccountAction::toggleMenu);

    menu_->setObjectName(QStringLiteral("account_menu"));
    menu_->setFixedWidth(menuWidth);
    // The entries' icons keep the same inset as the header's text.
    menu_->setStyleSheet(QStringLiteral("QMenu::icon { padding-left: 16px; } QMenu::item { padding: 8px 16px 8px 24px; }"));
    const ColorScheme& colors = AppTheme::current().colors();

    // The header: the application's name and, under it, whether an account can be used.
    auto* header = new QWidget();
    header->setObjectName(QStringLiteral("account_menu_header"));
    // The status line is cut with an ellipsis rather than widening the menu.
    header->setFixedWidth(menuWidth);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 8, 16, 8);
    headerColumn->setSpacing(4);
    title_->setObjectName(QStringLiteral("account_menu_title"));
    QFont titleFont = AppTheme::font(TextRole::titleSmall);
    titleFont.setWeight(QFont::Bold);
    title_->setFont(titleFont);
    headerColumn->addWidget(title_);
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(6);
    auto* statusIcon = new QLabel();
    statusIcon->setObjectName(QStringLiteral("account_status_icon"));
    statusIcon->setPixmap(AppIcons::icon(QStringLiteral("account_circle"), colors.onSurfaceVariant)
                              .pixmap(QSize(accountStatusIconSize, accountStatusIconSize), devicePixelRatioF()));
    statusIcon->setFixedSize(accountStatusIconSize, accountStatusIconSize);
    statusRow->addWidget(statusIcon);
    status_->setObjectName(QStringLiteral("account_status"));
    status_->setFont(AppTheme::font(TextRole::bodySmall));
    status_->setColor(colors.onSurfaceVariant);
    statusRow->addWidget(status_, 1);
    headerColumn->addLayout(statusRow);
    auto* headerAction = new QWidgetAction(menu_);
    headerAction->setDefaultWidget(header);
    menu_->addAction(headerAction);

    // The account's own entries (the account page, settings, signing in and out) come here once
    // accounts can be used.
    menu_->addSeparator();
    connect(addEntry(QStringLiteral("account_print"), QStringLiteral("print"), QStringLiteral("account.print")),
            &QAction::triggered, this, [this] { runDocumentAction(options_.onPrint, &GlobalPdfActions::printPickedPdf); });
    connect(addEntry(QStringLiteral("account_whatsapp"), QStringLiteral("chat"), QStringLiteral("account.whatsapp")),
            &QAction::triggered, this, [this] { runDocumentAction(options_.onWhatsApp, &GlobalPdfActions::whatsAppPickedPdf); });
    connect(addEntry(QStringLiteral("account_email"), QStringLiteral("mail"), QStringLiteral("account.email")),
            &QAction::triggered, this, [this] { runDocumentAction(options_.onEmail, &GlobalPdfActions::emailPickedPdf); });
    menu_->addSeparator();
    connect(addEntry(QStringLiteral("account_information"), QStringLiteral("info"), QStringLiteral("account.information")),
            &QAction::triggered, this, [this] { openInformation(); });

    TextBinding::bind(this, [this] { refreshTexts(); });
}

// The menu has no parent: inside an app bar's scaled box a child popup would be drawn into the
// box and cut off by it, not shown as a window of its own.
AccountAction::~AccountAction() { delete menu_; }

QAction* AccountAction::addEntry(const QString& key, const QString& icon, const QString& textKey)
{
    QAction* action = menu_->addAction(AppIcons::icon(icon), QString());
    action->setObjectName(key);
    entries_.emplace_back(action, textKey);
    return action;
}

void AccountAction::refreshTexts()
{
    // Accounts are not offered yet, so the header always says so.
    status_->setText(app::tr(this, QStringLiteral("account.velmoraUnavailable")));
    for (const auto& [action, key] : entries_) {
        action->setText(app::tr(this, key));
    }
}

void AccountAction::toggleMenu()
{
    if (menu_->isVisible()) {
        menu_->close();
        return;
    }
    // The menu's end lines up with the button's end, under it, wherever the app bar scales it.
    const QRect button = screenRect(button_);
    menu_->popup(QPoint(button.right() + 1 - menuWidth, button.bottom() + 1));
}

QCoro::Task<> AccountAction::runDocumentAction(DocumentAction hostAction, PickedAction picked)
{
    const QPointer<AccountAction> self(this);
    menu_->close();
    bool failed = false;
    try {
        if (hostAction) {
            QCoro::Task<> run = hostAction();
            co_await std::move(run);
        } else if (accountActionShown(self)) {
            // The picked-PDF actions tell their own outcome and never fail.
            QCoro::Task<> run = (pickedPdf_.*picked)(this);
            co_await std::move(run);
        }
    } catch (...) {
        failed = true;
    }
    if (failed && accountActionShown(self)) {
        SnackBarRequest request;
        request.text = app::tr(self, QStringLiteral("account.actionError"));
        SnackBarQueue::of(self).show(std::move(request));
    }
}

QCoro::Task<> AccountAction::openInformation()
{
    menu_->close();
    if (!isVisible()) {
        co_return;
    }
    QCoro::Task<> dialog = showAppInformationDialog(this, context_.messenger(), context_.timers());
    co_await std::move(dialog);
}

} // namespace app
