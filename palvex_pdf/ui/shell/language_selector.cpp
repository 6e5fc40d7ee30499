/*
 * Shows the current language on a button and offers the others in its menu. The controller that
 * holds the language is looked up through the widget's ancestors, so it is looked up again when
 * the parent changes or the widget is shown. Each lookup ends in a refresh, as does each language
 * change, and the refresh rewrites the texts, the check marks and the widget's own size. Choosing
 * an entry only asks the controller to switch; the button follows through the controller's signal.
 */
#include "palvex_pdf/ui/shell/language_selector.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace app {
namespace {

constexpr int buttonSize = 44;

struct Entry {
    const char* code;
    const char* nameKey;
};
// The menu's actions are created in this order and refresh() pairs the two by position, so the
// menu must hold no other actions.
constexpr std::array<Entry, 3> entries{{
    {"es", "language.spanish"},
    {"en", "language.english"},
    {"pt", "language.portuguese"},
}};

} // namespace

LanguageSelector::LanguageSelector(QWidget* parent)
    : QWidget(parent), button_(new QToolButton(this)), menu_(new QMenu())
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    button_->setObjectName(QStringLiteral("language-selector"));
    button_->setFixedSize(buttonSize, buttonSize);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button doesn't take ownership of the menu, so the destructor has to delete it.
    button_->setMenu(menu_);
    QFont font = AppTheme::font(TextRole::labelLarge);
    font.setWeight(QFont::ExtraBold);
    button_->setFont(font);

    // The group is exclusive by default, which keeps one language checked at a time.
    auto* group = new QActionGroup(menu_);
    for (const Entry& entry : entries) {
        QAction* action = menu_->addAction(QString());
        action->setObjectName(QStringLiteral("language-") + QLatin1String(entry.code));
        action->setCheckable(true);
        group->addAction(action);
        const QString code = QLatin1String(entry.code);
        // Connected to triggered, which setChecked() doesn't emit, so refresh() can move the check
        // mark without starting another switch.
        connect(action, &QAction::triggered, this, [this, code] { choose(code); });
    }
    attach();
}

// The menu has no parent: inside an app bar's scaled box a child popup would be drawn into the
// box and cut off by it, not shown as a window of its own.
LanguageSelector::~LanguageSelector() { delete menu_; }

bool LanguageSelector::event(QEvent* event)
{
    // The scope is found through the parent chain, which may change after construction.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        attach();
    }
    return QWidget::event(event);
}

void LanguageSelector::attach()
{
    LanguageController* found = LanguageScope::maybeOf(this);
    // Showing the widget again usually finds the same controller; skipping it then avoids a second
    // connection, which would run refresh() twice per change.
    if (found != controller_) {
        if (controller_) {
            disconnect(controller_, nullptr, this, nullptr);
        }
        controller_ = found;
        if (controller_) {
            connect(controller_, &LanguageController::languageChanged, this, &LanguageSelector::refresh);
        }
    }
    refresh();
}

void LanguageSelector::refresh()
{
    button_->setVisible(controller_ != nullptr);
    // Without a controller the widget shrinks to 0 by 0, so a layout doesn't keep an empty square
    // for it.
    setFixedSize(controller_ ? QSize(buttonSize, buttonSize) : QSize(0, 0));
    if (!controller_) {
        return;
    }
    const QString current = controller_->languageCode();
    button_->setText(current.toUpper());
    button_->setToolTip(app::tr(this, QStringLiteral("language.choose")));
    const QList<QAction*> actions = menu_->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const Entry& entry = entries.at(static_cast<std::size_t>(i));
        const QString code = QLatin1String(entry.code);
        // The entry for "es" reads "ES · " followed by the language's name, translated into the
        // current language.
        actions.at(i)->setText(code.toUpper() + QStringLiteral(" · ") + app::tr(this, QLatin1String(entry.nameKey)));
        actions.at(i)->setChecked(code == current);
    }
}

QCoro::Task<> LanguageSelector::choose(QString code)
{
    // Both pointers are taken before the wait, during which the widget or the controller may be
    // destroyed. After it, go through self and not through members.
    const QPointer<LanguageSelector> self(this);
    const QPointer<LanguageController> controller = controller_;
    if (!controller) {
        co_return;
    }
    // Failures derived from std::exception end here, since the menu's connection drops the task
    // and nobody there would see them.
    try {
        co_await controller->setLocale(LanguageController::normalizeCode(code));
    } catch (const std::exception&) {
        // The write ends after the interface changed language, maybe after this button went.
        if (self && self->isVisible()) {
            SnackBarRequest request;
            request.text = app::tr(self, QStringLiteral("language.saveError"));
            SnackBarQueue::of(self).show(std::move(request));
        }
    }
}

} // namespace app
