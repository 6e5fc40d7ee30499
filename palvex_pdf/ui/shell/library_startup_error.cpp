/*
 * Builds a screen that explains a failed start and lets the user try again. It installs its own
 * language controller first, then fills a centred column with an icon, a title, the message made
 * from the stored exception, and the button. A click starts a coroutine that disables the button,
 * waits for the supplied retry function and enables the button again if the screen still exists.
 * That coroutine works on copies, because the retry may destroy the screen while it runs.
 */
#include "palvex_pdf/ui/shell/library_startup_error.h"

#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int columnWidth = 540;
constexpr int iconSize = 48;
constexpr int spacing = 16;

} // namespace

LibraryStartupError::LibraryStartupError(std::exception_ptr error, const QLocale& systemLocale, Retry retry, QWidget* parent)
    : QWidget(parent), error_(std::move(error)), retry_(std::move(retry)),
      // A controller of its own, on the system language and never loaded from the library.
      language_(new LanguageController(QString(), systemLocale, this)), message_(new QLabel(this)),
      button_(new AppButton(AppButton::Variant::filled, QString(), this))
{
    setObjectName(QStringLiteral("libraryStartupError"));
    // Must come before any text is bound or translated, because the scope is found through the
    // parent chain.
    LanguageScope::install(this, language_);
    setLocale(language_->locale());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VelmoraBrandAppBar({.title = QStringLiteral("PDF VELMORA")}, this));
    // This stretch and the equal one after the column share the spare height, which centres the
    // column below the bar.
    layout->addStretch(1);

    auto* column = new MaxWidthColumn(columnWidth, this);
    QVBoxLayout* content = column->contentLayout();
    content->setSpacing(spacing);
    auto* icon = new QLabel(column->content());
    icon->setObjectName(QStringLiteral("startupErrorIcon"));
    icon->setPixmap(AppIcons::pixmap(QStringLiteral("folder_off"), QSize(iconSize, iconSize), AppTheme::current().colors().primary));
    icon->setAlignment(Qt::AlignCenter);
    content->addWidget(icon);

    auto* title = new QLabel(column->content());
    title->setObjectName(QStringLiteral("startupErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setFont(AppTheme::font(TextRole::titleLarge));
    bindText(title, QStringLiteral("startup.libraryError"));
    content->addWidget(title);

    message_->setParent(column->content());
    message_->setObjectName(QStringLiteral("startupErrorMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Error text may hold characters such as "<"; as plain text they show as they are and aren't
    // read as markup.
    message_->setTextFormat(Qt::PlainText);
    // The binding gets a function and not a finished string, so the message can be made again from
    // the stored exception.
    TextBinding::bind(message_, [this] { message_->setText(localizedOperationError(AppStrings::of(message_), error_)); });
    content->addWidget(message_);

    button_->setParent(column->content());
    button_->setObjectName(QStringLiteral("startupRetryButton"));
    content->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this] {
        // The flag keeps a second run from starting while one is waiting. The retry function is
        // passed by value, so the coroutine has its own copy.
        if (!retrying_) {
            runRetry(this, retry_);
        }
    });
    // Gives the button its first label, as it was created with an empty one.
    setRetrying(false);

    layout->addWidget(column);
    layout->addStretch(1);
}

void LibraryStartupError::setRetrying(bool retrying)
{
    retrying_ = retrying;
    button_->setEnabled(!retrying);
    button_->setText(app::tr(this, retrying ? QStringLiteral("common.retrying") : QStringLiteral("common.retry")));
}

// Static, with the screen as a guarded pointer, so nothing after the wait relies on a live object.
// The screen must exist at the call, since it is used before the first check.
QCoro::Task<> LibraryStartupError::runRetry(QPointer<LibraryStartupError> screen, Retry retry)
{
    screen->setRetrying(true);
    co_await retry();
    // A successful or failed sequence puts a new screen in this one's place.
    if (screen) {
        screen->setRetrying(false);
    }
}

} // namespace app
