#pragma once

#include "palvex_pdf/pdf/pdf_overlay_editor.h"
#include "palvex_pdf/pdf/pdf_reader_records.h"
#include "palvex_pdf/pdf/pdf_text_hit_test.h"

#include <QPointer>
#include <QString>

#include <optional>

class QTextDocument;

namespace app {

// Where a draft was opened and the style chosen for its text; a commit writes a copy of these.
struct PdfInlineTextDraftValues {
    // Sizes the services accept.
    static constexpr double minimumFontSize = 6;
    static constexpr double maximumFontSize = 72;
    // New text starts at this size, and so does a line whose size is unknown.
    static constexpr double defaultFontSize = 14;

    // Zero-based.
    int pageIndex = 0;
    // The tap, in points from the page's lower-left corner (unrotated frame).
    double x = 0;
    double y = 0;
    double pageWidth = 0;
    double pageHeight = 0;
    // The line being replaced; none for new text.
    std::optional<PdfInlineTextHit> hit;
    // None keeps the line's own face (edit) or means Helvetica (new text).
    std::optional<PdfOverlayFont> font;
    double fontSize = defaultFontSize;
    // The user picked a size.
    bool fontSizeChanged = false;
    // None keeps the line's weight; once chosen it stays a choice.
    std::optional<bool> bold;
    // New text only.
    bool underline = false;
    bool border = false;
};

// The text the user is editing on a page: a line already drawn (with the hit it came from) or new
// text (without one), and the style chosen for it. The tab, or the vault editor, creates it from a
// tap, owns it until it is released and then disposes it; the editor view writes every change of
// its controls into it.
class PdfInlineTextDraft : public PdfInlineTextDraftValues {
public:
    PdfInlineTextDraft(const PdfPageTap& tap, std::optional<PdfInlineTextHit> hit);
    ~PdfInlineTextDraft();
    PdfInlineTextDraft(const PdfInlineTextDraft&) = delete;
    PdfInlineTextDraft& operator=(const PdfInlineTextDraft&) = delete;

    // The edited text, shared by every field that shows this draft, so a rebuilt field keeps the
    // text; null once disposed.
    [[nodiscard]] QTextDocument* controller() const { return controller_; }
    // The controller's text ("" once disposed).
    [[nodiscard]] QString text() const;
    void setText(const QString& text);

    // New text: something besides white space was typed. A line: its text or its style changed.
    [[nodiscard]] bool hasChanges() const;
    // Releases the controller. The draft is not used after it.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return controller_ == nullptr; }

    // The size a draft opens at: the line's size brought into the services' range, else 14.
    [[nodiscard]] static double initialFontSize(std::optional<double> hitFontSize);

private:
    QPointer<QTextDocument> controller_;
};

} // namespace app
