#include "palvex_pdf/ui/reader/pdf_inline_text_draft.h"

#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace app {

PdfInlineTextDraft::PdfInlineTextDraft(const PdfPageTap& tap, std::optional<PdfInlineTextHit> hitValue)
    : controller_(new QTextDocument())
{
    pageIndex = tap.pageIndex;
    x = tap.x;
    y = tap.y;
    pageWidth = tap.pageWidth;
    pageHeight = tap.pageHeight;
    hit = std::move(hitValue);
    fontSize = initialFontSize(hit ? hit->fontSize : std::nullopt);
    // The fields that show the draft are plain-text editors, which need this layout.
    controller_->setDocumentLayout(new QPlainTextDocumentLayout(controller_));
    if (hit) {
        controller_->setPlainText(hit->text);
    }
}

PdfInlineTextDraft::~PdfInlineTextDraft() { dispose(); }

QString PdfInlineTextDraft::text() const
{
    if (!controller_) {
        return {};
    }
    // Block by block: toPlainText() would turn no-break spaces into spaces, and an untouched line
    // holding one would count as changed.
    QStringList lines;
    for (QTextBlock block = controller_->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    return lines.join(QLatin1Char('\n'));
}

void PdfInlineTextDraft::setText(const QString& text)
{
    if (controller_) {
        controller_->setPlainText(text);
    }
}

bool PdfInlineTextDraft::hasChanges() const
{
    const QString current = text();
    if (!hit) {
        return !current.trimmed().isEmpty();
    }
    // Underline and frame cannot be switched on for a line; they count only for completeness.
    return current != hit->text || font.has_value() || fontSizeChanged || bold.has_value() || underline || border;
}

void PdfInlineTextDraft::dispose() { delete controller_.data(); }

double PdfInlineTextDraft::initialFontSize(std::optional<double> hitFontSize)
{
    if (!hitFontSize || !std::isfinite(*hitFontSize)) {
        return defaultFontSize;
    }
    return std::clamp(*hitFontSize, minimumFontSize, maximumFontSize);
}

} // namespace app
