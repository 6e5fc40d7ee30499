#pragma once

#include "palvex_pdf/l10n/app_strings.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QLabel;
class QWidget;

namespace app {

class LanguageController;

// Keeps texts of a widget in the language of the scope it is shown under: `apply` runs at once,
// whenever that language changes, and when the widget is shown (by then a page built before it
// was pushed has found its scope). Lives as a child of the widget.
class TextBinding : public QObject {
    Q_OBJECT

public:
    static TextBinding* bind(QWidget* target, std::function<void()> apply);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextBinding(QWidget* target, std::function<void()> apply);
    void follow();
    void reapply();

    QWidget* target_;
    std::function<void()> apply_;
    QPointer<LanguageController> controller_;
    QMetaObject::Connection connection_;
};

// The common bindings: the text of a label or button, a tooltip, the spoken name.
void bindText(QLabel* label, const QString& key, const TextArgs& args = {});
void bindText(QAbstractButton* button, const QString& key, const TextArgs& args = {});
void bindToolTip(QWidget* widget, const QString& key, const TextArgs& args = {});
void bindAccessibleName(QWidget* widget, const QString& key, const TextArgs& args = {});

} // namespace app
