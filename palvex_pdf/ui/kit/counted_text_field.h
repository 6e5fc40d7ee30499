#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace app {

// A text field with a length limit and a counter ("12/40") below it. Length is counted in
// user-perceived characters, so an accented letter or an emoji counts once and is never cut in
// half when a paste is trimmed to the limit.
class CountedTextField : public QWidget {
    Q_OBJECT

public:
    enum class Lines { single, multiple };

    CountedTextField(int maxLength, Lines lines = Lines::single, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString& text);
    void setPlaceholderText(const QString& text);
    [[nodiscard]] int maxLength() const { return maxLength_; }
    // The editor (a QLineEdit or a QPlainTextEdit), for focus and key handling.
    [[nodiscard]] QWidget* editor() const;
    [[nodiscard]] QLineEdit* lineEdit() const { return line_; }
    [[nodiscard]] QLabel* counter() const { return counter_; }

    // Characters as the user sees them (grapheme clusters).
    static int visibleLength(const QString& text);
    // The longest prefix of `text` with at most `limit` visible characters.
    static QString truncated(const QString& text, int limit);

signals:
    void textChanged(const QString& text);

private:
    void enforce();

    int maxLength_;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    QLabel* counter_;
    bool enforcing_ = false;
};

} // namespace app
