#pragma once

#include <QFontMetrics>
#include <QWidget>

namespace app {

// The height one line of text needs in `metrics`' font: its ascent and whichever reaches lower,
// the descent or the underscore, which in some fonts and sizes hangs below the descent.
int textLineHeight(const QFontMetrics& metrics);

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
    // The text as drawn at the current width, fitted once per layout, not on every paint.
    [[nodiscard]] const QString& shownText() const { return shown_; }
    [[nodiscard]] bool isElided() const { return shown_ != text_; }
    void setColor(const QColor& color);
    // The whole text as the tooltip at every width, not only while it is cut.
    void setWholeTextToolTip(bool always);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    // The one-line text (line breaks made spaces) as it is shown `width` pixels wide; cut at the
    // end by default.
    [[nodiscard]] virtual QString fitted(const QString& line, int width) const;
    // Fits the text again for the current width and font.
    void refit();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshToolTip();

    QString text_;
    QString shown_;
    QColor color_;
    bool wholeTextToolTip_ = false;
};

} // namespace app
