#pragma once

#include <QWidget>

namespace app {

// `text` in at most `lines` lines of `width` pixels (wrapped at words, or anywhere a word is too
// long), the last line cut with "…" when the text goes on; lines joined by "\n".
QString elidedLines(const QString& text, const QFont& font, int width, int lines);

// One line of text that ends in "…" when it does not fit; the whole text stays its spoken name
// and, while cut, its tooltip.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    // The text as drawn at the current width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool isElided() const { return shownText() != text_; }
    void setColor(const QColor& color);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshToolTip();

    QString text_;
    QColor color_;
};

} // namespace app
