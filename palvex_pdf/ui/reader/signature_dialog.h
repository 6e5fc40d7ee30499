#pragma once

#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <QCoroTask>

class QLabel;

namespace app {

class CountedTextField;
class ElidedLabel;
class ScrollColumn;
class SegmentedControl;

// Asks the user to draw or type a visual signature (or initials) and returns it, or nothing when
// the dialog is cancelled or dismissed. The returned drawing is a copy: nothing the dialog does
// afterwards reaches it. The reader and the vault editor both open it.
QCoro::Task<SignatureDrawingRef> showSignatureDialog(QWidget* context, bool initials = false);

// The dialog itself: a mode switch, a hint, in type mode the text field, and the canvas (drawing
// surface or typed preview), with clear, cancel and "choose location". Both modes keep their
// content while the user switches; only the current one goes into the result.
class SignatureDialog final : public AppDialog {
    Q_OBJECT

public:
    static constexpr int canvasHeight = 160;
    static constexpr int widestCanvas = 440;
    // The canvas for a window `windowWidth` logical pixels wide: 128 less (the dialog's insets
    // and padding), within 1 .. 440, by 160.
    [[nodiscard]] static QSizeF canvasSizeFor(int windowWidth);

    explicit SignatureDialog(bool initials, QWidget* parent = nullptr);

    [[nodiscard]] SignatureInputMode mode() const { return mode_; }
    [[nodiscard]] QSizeF canvasSize() const { return canvasSize_; }
    [[nodiscard]] const std::vector<SignatureDrawing::Stroke>& strokes() const { return strokes_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows the mode, the content and the window's width.
    void rebuild();
    void setMode(SignatureInputMode mode);
    [[nodiscard]] QString hintKey() const;
    [[nodiscard]] QString typedText() const;
    [[nodiscard]] bool hasContent() const;
    void chooseLocation();

    bool initials_;
    SignatureInputMode mode_ = SignatureInputMode::draw;
    std::vector<SignatureDrawing::Stroke> strokes_;
    QSizeF canvasSize_;
    SegmentedControl* modeSwitch_;
    QLabel* hint_;
    QWidget* typedField_;
    CountedTextField* typed_;
    QWidget* canvas_;
    QWidget* surface_;
    ElidedLabel* preview_;
    QWidget* column_;
    ScrollColumn* scroller_;
    AppButton* clear_;
    AppButton* choose_;
};

} // namespace app
