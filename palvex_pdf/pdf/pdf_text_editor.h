#pragma once

#include "palvex_pdf/pdf/pdf_overlay_editor.h"

#include <pdf_cos/cos_bytes.h>

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pdf {
class PdfDocument;
}

namespace app {

// One edit of text already drawn on a page: the element the hit test found, the text it had then,
// and what replaces it, optionally in another family, size or weight.
struct PdfTextReplacement {
    qint64 pageIndex = 0;
    qint64 elementIndex = 0;
    // The element's text as the hit gave it; the page must still hold exactly this.
    QString currentText;
    QString newText;
    std::optional<PdfOverlayFont> font;
    std::optional<double> fontSize;
    std::optional<bool> bold;

    // Nothing but the text changes.
    [[nodiscard]] bool keepsStyle() const { return !font && !fontSize && !bold; }
};

// Replaces the text of one drawn text element, in the page's own content and where possible in its
// own font, and writes the result as a new file: the source followed by one incremental update.
//
// The request is tested on the caller's thread (ArgumentError without a name, the user's texts),
// and so is the output path (FileSystemException "El destino ya existe" when anything is there);
// the reading, the edit and the writing run in a background worker. The output is published
// through a partial file created exclusively beside it and renamed into place without replacing
// anything, so a file that appears at the path meanwhile is never overwritten and a failed write
// leaves nothing behind. In the worker: a missing source fails with the file system's error, an
// index outside the pages with pdf::RangeError "pageIndex", a signed document with
// UnsupportedError, a page that no longer holds the text at that element, or a replacement the
// font cannot draw, with StateError; errors of the engine pass unchanged.
class PdfTextEditor {
public:
    // Test seam: runs in the worker after the edit and right before the output is published.
    using BeforePublish = std::function<void(const QString& outputPath)>;

    PdfTextEditor() = default;
    explicit PdfTextEditor(BeforePublish beforePublish) : beforePublish_(std::move(beforePublish)) {}

    [[nodiscard]] QCoro::Task<QString> replaceTextElement(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 elementIndex,
                                                          QString currentText, QString newText,
                                                          std::optional<PdfOverlayFont> font = std::nullopt,
                                                          std::optional<double> fontSize = std::nullopt,
                                                          std::optional<bool> bold = std::nullopt) const;

    // The tests of a request that need no document, in the order the user hears of them.
    static void checkRequest(const PdfTextReplacement& request);
    // The edit on an opened document, after checkRequest: the page index, the signature, the
    // element and its text tested in that order; returns the document's bytes with one update.
    [[nodiscard]] static pdf::Bytes replaceIn(const std::shared_ptr<pdf::PdfDocument>& document, const PdfTextReplacement& request);

private:
    BeforePublish beforePublish_;
};

} // namespace app
