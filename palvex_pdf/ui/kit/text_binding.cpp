/*
 * Widget texts are looked up again when their language changes or when the widget comes under
 * another language controller. bind() makes a child object of the widget, finds the controller and
 * applies the text once; later runs come from languageChanged or from the event filter. The
 * bindText() overloads and their siblings only supply the closure that sets one property through
 * lookUp().
 */
#include "palvex_pdf/ui/kit/text_binding.h"

#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>

namespace app {

namespace {

QString lookUp(const QWidget* widget, const QString& key, const TextArgs& args)
{
    return args.empty() ? app::tr(widget, key) : app::trArgs(widget, key, args);
}

} // namespace

TextBinding::TextBinding(QWidget* target, std::function<void()> apply)
    : QObject(target), target_(target), apply_(std::move(apply))
{
    target_->installEventFilter(this);
}

TextBinding* TextBinding::bind(QWidget* target, std::function<void()> apply)
{
    auto* binding = new TextBinding(target, std::move(apply)); // owned by target
    binding->follow();
    binding->apply_();
    return binding;
}

void TextBinding::follow()
{
    LanguageController* const controller = LanguageScope::maybeOf(target_);
    if (controller == controller_) {
        return;
    }
    // Without this, a widget moved to another scope would still react to the controller it left.
    // On the first call the connection is empty and nothing happens.
    disconnect(connection_);
    controller_ = controller;
    if (controller != nullptr) {
        connection_ = connect(controller, &LanguageController::languageChanged, this, &TextBinding::reapply);
    }
}

void TextBinding::reapply()
{
    apply_();
}

bool TextBinding::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
        // The text is applied again only if follow() found a different controller, so showing a
        // widget repeatedly under the same one costs no new lookup.
        const QPointer<LanguageController> before = controller_;
        follow();
        if (before != controller_) {
            apply_();
        }
    }
    return QObject::eventFilter(watched, event);
}

void bindText(QLabel* label, const QString& key, const TextArgs& args)
{
    // The key and arguments are copied because the closure runs again long after this call. The
    // plain label pointer is enough, since the binding that holds the closure is the label's
    // child.
    TextBinding::bind(label, [label, key, args] { label->setText(lookUp(label, key, args)); });
}

void bindText(QAbstractButton* button, const QString& key, const TextArgs& args)
{
    TextBinding::bind(button, [button, key, args] { button->setText(lookUp(button, key, args)); });
}

void bindToolTip(QWidget* widget, const QString& key, const TextArgs& args)
{
    TextBinding::bind(widget, [widget, key, args] { widget->setToolTip(lookUp(widget, key, args)); });
}

void bindAccessibleName(QWidget* widget, const QString& key, const TextArgs& args)
{
    TextBinding::bind(widget, [widget, key, args] { widget->setAccessibleName(lookUp(widget, key, args)); });
}

} // namespace app
