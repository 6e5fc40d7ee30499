#pragma once

#include "palvex_pdf/pdf/pdf_viewer_page.h"
#include "palvex_pdf/ui/reader/pdf_inline_text_draft.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QPlainTextEdit;
class QToolButton;

namespace app {

// Where the editor's field and tool strip stand in the page's overlay, in view units from the
// page's top-left corner on screen.
struct PdfInlineTextEditorLayout {
    QRectF field;
    QRectF strip;
};

namespace inline_text_layout {

// The strip's height; it stands this far above the field when it goes on top.
inline constexpr double stripHeight = 46;
// The widest strip.
inline constexpr double stripMaximumWidth = 350;

// The field's text size in view units for a size in points at `scale` view units per point.
[[nodiscard]] double viewTextSize(double fontSize, double scale);
// `textRect`: the text's box on screen (the line's box, or the box new text will be written in);
// `view`: the page's size on screen.
[[nodiscard]] PdfInlineTextEditorLayout place(const QRectF& textRect, QSizeF view, bool newText, double fontSize, double scale);
// The box new text of the draft is written in, in points from the page's lower-left corner: the
// overlay editor's own box, so what is shown is what is written.
[[nodiscard]] PdfMarkRect newTextBox(const PdfInlineTextDraft& draft);
// The caret position under the tap of a line: the text laid out on one line in Helvetica at
// `viewTextSize`, at the tap's share `fraction` of the line's width.
[[nodiscard]] int caretUnderTap(const QString& text, double viewTextSize, double fraction);

} // namespace inline_text_layout

// The editor of one draft over its page: a field on the text's place and a strip of font, size,
// bold, underline and frame controls beside it, with a close button. It fills the page's overlay;
// taps beside its field and strip reach the page. Every change of a control is written into the
// draft at once. Escape or the close button call `onCancel`. The vault editor uses it as well.
class PdfInlineTextEditor : public QWidget {
    Q_OBJECT

public:
    struct Texts {
        QString boldTooltip;
        QString underlineTooltip;
        QString frameTooltip;
        QString hintText;
        QString keepOriginalLabel;
        // Why underline and frame are off for a line already on the page.
        QString existingTextStyleNote;
        QString cancelTooltip;
    };

    // `page`: the viewer's page, for the conversions between points and view positions;
    // `pageRect`: the page's rectangle in the overlay.
    PdfInlineTextEditor(std::shared_ptr<PdfInlineTextDraft> draft, const PdfViewerPage& page, const QRectF& pageRect, Texts texts,
                        std::function<void()> onCancel, QWidget* parent = nullptr);

    [[nodiscard]] const std::shared_ptr<PdfInlineTextDraft>& draft() const { return draft_; }
    [[nodiscard]] QPlainTextEdit* field() const { return field_; }
    [[nodiscard]] QFrame* toolStrip() const { return strip_; }
    [[nodiscard]] PdfInlineTextEditorLayout currentLayout() const { return layout_; }
    // The text's box on screen for the draft as it stands.
    [[nodiscard]] QRectF textRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildStrip();
    // Reads the draft into the controls and places them.
    void refresh();
    void relayout();
    void focusField();
    void requestCancel();
    [[nodiscard]] QSizeF viewSize() const;
    [[nodiscard]] double scale() const;

    std::shared_ptr<PdfInlineTextDraft> draft_;
    PdfViewerPage page_;
    Texts texts_;
    std::function<void()> onCancel_;
    QPlainTextEdit* field_ = nullptr;
    QFrame* strip_ = nullptr;
    QComboBox* fontBox_ = nullptr;
    QComboBox* sizeBox_ = nullptr;
    QToolButton* boldButton_ = nullptr;
    QToolButton* underlineButton_ = nullptr;
    QToolButton* frameButton_ = nullptr;
    QToolButton* cancelButton_ = nullptr;
    PdfInlineTextEditorLayout layout_;
};

} // namespace app
