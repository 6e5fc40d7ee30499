#pragma once

#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <QFrame>

#include <functional>

class QVBoxLayout;

namespace app {

// The side panel of the reader's signature tool: one signature and one set of initials kept for
// the tab, each shown in its slot with a preview, a button to place it and one to make it anew.
class SignatureToolsPanel final : public QFrame {
    Q_OBJECT

public:
    static constexpr int panelWidth = 256;
    static constexpr int previewHeight = 68;

    struct Actions {
        std::function<void()> onCreateSignature;
        std::function<void()> onCreateInitials;
        std::function<void()> onUseSignature;
        std::function<void()> onUseInitials;
        std::function<void()> onClose;
    };

    SignatureToolsPanel(SignatureDrawingRef signature, SignatureDrawingRef initials, Actions actions, QWidget* parent = nullptr);

    // Shows the slots' drawings; a slot whose drawing is the same object keeps its widgets.
    void setDrawings(SignatureDrawingRef signature, SignatureDrawingRef initials);

private:
    void fillSlot(int index);

    Actions actions_;
    SignatureDrawingRef drawings_[2];
    QWidget* slots_[2] = {nullptr, nullptr};
    QVBoxLayout* list_;
};

// Paints a drawing into a preview strip: typed text in the serif italic at 34 pixels, or the whole
// dialog canvas scaled evenly to fit with 8 pixels of margin, centred.
void paintDrawingPreview(QPainter& painter, const SignatureDrawing& drawing, QSizeF strip);

} // namespace app
