#pragma once

#include "palvex_pdf/l10n/app_strings.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace app {

// A field of a form as the dialogs show it: its label above, the editor (a line edit or a
// drop-down), and one supporting line below that shows the error while there is one, else the
// help text. The error is drawn in the theme's error colour and also framed around the editor.
class LabeledField : public QWidget {
    Q_OBJECT

public:
    // Takes `editor`; `labelKey` and `helpKey` are text keys that follow the language (an empty
    // help key: no help line).
    LabeledField(QWidget* editor, const QString& labelKey, const QString& helpKey = {}, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* editor() const { return editor_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] QLabel* supportingLine() const { return supporting_; }
    // The error replaces the help line; nothing brings the help back.
    void setErrorText(const std::optional<QString>& error);
    // Values for the placeholders of the help text ("{count}").
    void setHelpArgs(TextArgs args);
    // Where the label and help keys are looked up; a screen with a text table of its own names
    // its lookup here (the shared tables by default).
    using TextLookup = QString (*)(const QObject* context, const QString& key);
    void setTextLookup(TextLookup lookup);
    [[nodiscard]] const std::optional<QString>& errorText() const { return error_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showSupportingLine();

    QWidget* editor_;
    QLabel* label_;
    QLabel* supporting_;
    QString labelKey_;
    QString helpKey_;
    TextLookup lookup_ = nullptr;
    TextArgs helpArgs_;
    std::optional<QString> error_;
};

} // namespace app
