/*
 * Puts a menu bar above the window's content and keeps its items in step with what can act at the
 * moment. The constructor builds the menus once and records their items in lists; retranslate()
 * fills in the texts, while refresh() enables commands by the controller's active actions and edit
 * items by the keyboard focus. A chosen command goes through invoke() to runCommand(), a coroutine
 * that awaits the screen's callback and logs what it throws. Edit items bypass the controller and
 * act directly on the focused text field.
 */
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/text_binding.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSet>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

namespace app {

namespace {

Q_LOGGING_CATEGORY(menuLog, "velmora.menu")

const QString applicationTitle = QStringLiteral("PDF VELMORA");

// Runs one chosen command; its failure is logged and never reaches the user, so the menu stays
// usable whatever the screen's command does.
QCoro::Task<> runCommand(DesktopMenuCallback callback, QString description)
{
    // Both parameters are taken by value and so live in the coroutine's frame; references could
    // dangle once the caller has returned at the first suspension.
    try {
        co_await (*callback)();
    } catch (const std::exception& error) {
        qCWarning(menuLog).noquote() << QStringLiteral("while performing %1: %2").arg(description, QString::fromUtf8(error.what()));
    } catch (...) {
        qCWarning(menuLog).noquote() << QStringLiteral("while performing %1: unknown failure").arg(description);
    }
}

// Read-only fields do not count, so a focus in one does not enable Copy or Select All either.
bool isEditable(QWidget* widget)
{
    if (const auto* line = qobject_cast<QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<QTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    if (const auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    return false;
}

// The three field classes offer cut(), copy(), paste() and selectAll() without a common base that
// declares them, so `send` is a generic lambda compiled once for each. Any other widget, or null,
// is ignored.
template <typename Send> void sendToField(QWidget* field, Send send)
{
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        send(*line);
    } else if (auto* text = qobject_cast<QTextEdit*>(field)) {
        send(*text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        send(*plain);
    }
}

// The texts of one menu (or of the bar's titles) with an Alt mnemonic each: the first letter,
// by preference one that starts a word, that no earlier text of the group took. The catalogue's
// texts stay as they are; a text without a free letter goes without.
QStringList withMnemonics(const QStringList& texts)
{
    QSet<QChar> taken;
    QStringList marked;
    for (const QString& text : texts) {
        qsizetype chosen = -1;
        // The first pass accepts only word starts, the second any letter or digit; once a position
        // is chosen the inner loop no longer runs. After "Cut" has taken c, "Copy" finds no free
        // word start and gets its o: "C&opy".
        for (const bool wordStartsOnly : {true, false}) {
            for (qsizetype i = 0; i < text.size() && chosen < 0; ++i) {
                const QChar letter = text.at(i).toLower();
                const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
                if (text.at(i).isLetterOrNumber() && (wordStart || !wordStartsOnly) && !taken.contains(letter)) {
                    chosen = i;
                }
            }
        }
        QString escaped = text;
        if (chosen >= 0) {
            // Stored in lower case, because Alt+C and Alt+c are the same key.
            taken.insert(text.at(chosen).toLower());
            // A control character holds the place until the text's own ampersands are doubled; a
            // real "&" put in here would be doubled with them. "Q&A" with Q chosen ends as
            // "&Q&&A".
            escaped.insert(chosen, QLatin1Char('\x01'));
        }
        escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
        escaped.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        marked.append(escaped);
    }
    return marked;
}

} // namespace

DesktopMenuBar::DesktopMenuBar(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), controller_(options.controller), onAbout_(std::move(options.onAbout)), bar_(new QMenuBar(this)),
      child_(child ? child : new QWidget(this))
{
    setObjectName(QStringLiteral("desktopMenuBar"));
    bar_->setObjectName(QStringLiteral("menuBar"));
    bar_->setNativeMenuBar(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    // Tests the parameter, because child_ is set in either case; content that was passed in keeps
    // its own size rules.
    if (!child) {
        child_->setFixedSize(0, 0);
    }
    layout->addWidget(child_, 1);

    QMenu* application = bar_->addMenu(applicationTitle);
    application->setObjectName(QStringLiteral("applicationMenu"));
    menus_.emplace_back(QString(), application);
    QAction* about = addSystemItem(application, QStringLiteral("about"), QStringLiteral("macMenu.about"));
    // The handler may be left empty, and calling an empty std::function throws.
    connect(about, &QAction::triggered, this, [this] {
        if (onAbout_) {
            onAbout_();
        }
    });
    application->addSeparator();
    QAction* quit = addSystemItem(application, QStringLiteral("quit"), QStringLiteral("macMenu.quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so the windows close from the event loop after the signal has returned, not from
    // inside a menu that belongs to one of them.
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);

    QMenu* file = addMenu(QStringLiteral("macMenu.file"));
    // A command names its text key, the member of DesktopMenuActions that holds its callback, and
    // the key of the text used in the log. The last two texts may differ: this item is labelled by
    // "macMenu.openPdf" and logged by "home.openPdf".
    addCommand(file, {QStringLiteral("macMenu.openPdf"), &DesktopMenuActions::openPdf, QStringLiteral("home.openPdf")},
               QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    addCommand(file, {QStringLiteral("macMenu.print"), &DesktopMenuActions::print, QStringLiteral("account.print")},
               QKeySequence(Qt::CTRL | Qt::Key_P));
    addCommand(file, {QStringLiteral("macMenu.exportPdf"), &DesktopMenuActions::exportPdf, QStringLiteral("macMenu.exportPdf")},
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));

    QMenu* edit = addMenu(QStringLiteral("macMenu.edit"));
    addEditItem(edit, QStringLiteral("macMenu.cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [](QWidget* field) {
        sendToField(field, [](auto& target) { target.cut(); });
    });
    addEditItem(edit, QStringLiteral("macMenu.copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [](QWidget* field) {
        sendToField(field, [](auto& target) { target.copy(); });
    });
    addEditItem(edit, QStringLiteral("macMenu.paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [](QWidget* field) {
        sendToField(field, [](auto& target) { target.paste(); });
    });
    addEditItem(edit, QStringLiteral("macMenu.selectAll"), QKeySequence(Qt::CTRL | Qt::Key_A), [](QWidget* field) {
        sendToField(field, [](auto& target) { target.selectAll(); });
    });
    edit->addSeparator();
    addCommand(edit, {QStringLiteral("macMenu.find"), &DesktopMenuActions::find, QStringLiteral("macMenu.find")},
               QKeySequence(Qt::CTRL | Qt::Key_F));
    addCommand(edit, {QStringLiteral("macMenu.findNext"), &DesktopMenuActions::findNext, QStringLiteral("macMenu.findNext")},
               QKeySequence(Qt::CTRL | Qt::Key_G));
    addCommand(edit, {QStringLiteral("macMenu.findPrevious"), &DesktopMenuActions::findPrevious, QStringLiteral("macMenu.findPrevious")},
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));

    QMenu* window = addMenu(QStringLiteral("macMenu.window"));
    QAction* minimize = addSystemItem(window, QStringLiteral("minimize"), QStringLiteral("macMenu.minimize"));
    // The explicit this-> is needed, since the local variable `window` hides the method of that
    // name.
    connect(minimize, &QAction::triggered, this, [this] { this->window()->showMinimized(); });
    QAction* zoom = addSystemItem(window, QStringLiteral("zoom"), QStringLiteral("macMenu.zoom"));
    connect(zoom, &QAction::triggered, this, [this] {
        // The top-level window is looked up at each use, as this widget may be placed in another
        // window after construction.
        QWidget* top = this->window();
        top->isMaximized() ? top->showNormal() : top->showMaximized();
    });
    QAction* fullScreen = addSystemItem(window, QStringLiteral("fullScreen"), QStringLiteral("macMenu.fullScreen"));
    fullScreen->setShortcut(QKeySequence::FullScreen);
    connect(fullScreen, &QAction::triggered, this, [this] {
        QWidget* top = this->window();
        top->isFullScreen() ? top->showNormal() : top->showFullScreen();
    });

    // F10 opens the first menu, as on GNOME and KDE, wherever the window has the focus.
    auto* openFirstMenu = new QShortcut(QKeySequence(Qt::Key_F10), this, this, [this] {
        bar_->setFocus(Qt::ShortcutFocusReason);
        // The list is never empty here: the application menu was added first.
        bar_->setActiveAction(bar_->actions().constFirst());
    });
    openFirstMenu->setContext(Qt::WindowShortcut);

    connect(&controller_, &DesktopMenuController::changed, this, &DesktopMenuBar::refresh);
    connect(qApp, &QApplication::focusChanged, this, &DesktopMenuBar::refresh);
    // Bound after the menus are complete, because retranslate() reaches only what menus_ and
    // textKeys_ list.
    TextBinding::bind(this, [this] { retranslate(); });
    // The signals connected above report only later changes, so the starting state is worked out
    // once by hand.
    refresh();
}

// The title stays empty until retranslate() sets it; the key also serves as the object name.
QMenu* DesktopMenuBar::addMenu(const QString& titleKey)
{
    QMenu* menu = bar_->addMenu(QString());
    menu->setObjectName(titleKey);
    menus_.emplace_back(titleKey, menu);
    return menu;
}

// The lookup name differs from the text key: action("quit") finds the item labelled by
// "macMenu.quit". These items enter neither commands_ nor editItems_, so refresh() leaves them
// enabled.
QAction* DesktopMenuBar::addSystemItem(QMenu* menu, const QString& name, const QString& textKey)
{
    QAction* item = menu->addAction(QString());
    item->setObjectName(textKey);
    actions_.emplace_back(name, item);
    textKeys_.emplace_back(item, textKey);
    return item;
}

// Here the text key is the lookup name as well, which refresh() relies on when it finds a
// command's item by its key.
QAction* DesktopMenuBar::addItem(QMenu* menu, const QString& key, const QKeySequence& shortcut)
{
    QAction* item = menu->addAction(QString());
    item->setObjectName(key);
    item->setShortcut(shortcut);
    // Holding a shortcut repeats it, like every other key of the window.
    item->setAutoRepeat(true);
    actions_.emplace_back(key, item);
    textKeys_.emplace_back(item, key);
    return item;
}

// The slot captures its own copy of the command; a reference into commands_ would dangle when the
// vector grows.
void DesktopMenuBar::addCommand(QMenu* menu, const Command& command, const QKeySequence& shortcut)
{
    QAction* item = addItem(menu, command.key, shortcut);
    commands_.push_back(command);
    connect(item, &QAction::triggered, this, [this, command] { invoke(command); });
}

// `send` is a plain function pointer, so only lambdas without captures can be passed; the slot
// keeps a copy of it.
void DesktopMenuBar::addEditItem(QMenu* menu, const QString& key, const QKeySequence& shortcut, void (*send)(QWidget*))
{
    QAction* item = addItem(menu, key, shortcut);
    editItems_.push_back(item);
    // The field is looked up again when the item is chosen: the focus may have moved since the
    // menu was last refreshed.
    connect(item, &QAction::triggered, this, [send] {
        if (QWidget* field = editableTextFieldOf(QApplication::focusWidget())) {
            send(field);
        }
    });
}

// A linear search that gives null for an unknown key.
QAction* DesktopMenuBar::action(const QString& key) const
{
    for (const auto& [name, item] : actions_) {
        if (name == key) {
            return item;
        }
    }
    return nullptr;
}

// Climbs from the focus through its parents, because the focus may sit on a widget inside the
// field. A read-only field is passed over and the climb goes on; a null focus gives null.
QWidget* DesktopMenuBar::editableTextFieldOf(QWidget* focus)
{
    for (QWidget* widget = focus; widget != nullptr; widget = widget->parentWidget()) {
        if (isEditable(widget)) {
            return widget;
        }
    }
    return nullptr;
}

void DesktopMenuBar::refresh()
{
    const DesktopMenuActions* active = controller_.activeActions();
    for (const Command& command : commands_) {
        // The null test comes first, as the member can be read only from existing actions. The
        // item itself is not tested: addCommand() registers each command under this same key.
        action(command.key)->setEnabled(active != nullptr && (active->*command.member) != nullptr);
    }
    // One test serves all the edit items; the selection and the clipboard play no part, so Copy is
    // enabled even with nothing selected.
    const bool inTextField = editableTextFieldOf(QApplication::focusWidget()) != nullptr;
    for (QAction* item : editItems_) {
        item->setEnabled(inTextField);
    }
}

void DesktopMenuBar::retranslate()
{
    QStringList titles;
    for (const auto& [key, menu] : menus_) {
        titles.append(key.isEmpty() ? applicationTitle : app::tr(this, key));
    }
    // The titles form one mnemonic group and keep the order of menus_, so index i below means the
    // same menu in both lists.
    titles = withMnemonics(titles);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        menus_[static_cast<size_t>(i)].second->setTitle(titles.at(i));
    }
    // Mnemonics are unique within one menu; the same letter may serve in two menus.
    for (const auto& [unused, menu] : menus_) {
        QList<QAction*> items;
        QStringList texts;
        for (const auto& [item, textKey] : textKeys_) {
            // textKeys_ holds the items of all menus, so each menu picks out its own. Separators
            // have no entry there and are not touched, and both lists grow together, which keeps
            // their indexes matched.
            if (menu->actions().contains(item)) {
                items.append(item);
                texts.append(app::trArgs(this, textKey, {{QStringLiteral("appName"), applicationTitle}}));
            }
        }
        texts = withMnemonics(texts);
        for (qsizetype i = 0; i < items.size(); ++i) {
            items.at(i)->setText(texts.at(i));
        }
    }
}

void DesktopMenuBar::invoke(const Command& command)
{
    // The command that was on offer when the item was enabled; a registration change since
    // then has already refreshed the item.
    const DesktopMenuActions* active = controller_.activeActions();
    if (active == nullptr) {
        return;
    }
    DesktopMenuCallback callback = active->*command.member;
    // A screen can be active without offering this command.
    if (!callback) {
        return;
    }
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // Nobody awaits it, so failures have to be caught inside runCommand(). The description is
    // translated now, before the command starts.
    runCommand(std::move(callback), app::tr(this, command.descriptionKey));
}

} // namespace app
