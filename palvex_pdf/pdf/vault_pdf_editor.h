#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/pdf/pdf_overlay_editor.h"
#include "palvex_pdf/pdf/pdf_text_hit_test.h"

#include <pdf_document/pdf_geometry.h>

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace app {

// The edits of the vault editor screen on a decrypted document held in memory, so that it never
// touches the disk while it is edited. Each is the in-memory twin of a file service (text
// replacement, text boxes, watermark, compression, rotation, the text hit test, signatures and
// image stamps) with the same drawing rules: bytes in, new bytes out, and no destination, partial
// file or page count to check.
//
// The caller's bytes are only read, never changed. An edit returns the input bytes followed by one
// incremental update; compression returns a complete rewrite, or a copy of the input when nothing
// got smaller. Results come in buffers that wipe themselves. Text replacement and compression,
// the two that can take long, run in a background worker on a copy of the bytes (a buffer that
// wipes itself, made before the call returns); everything else runs on the caller's thread.
//
// Points are PDF points from the lower-left corner of the page's crop box, unrotated page space.
// Failures: ArgumentError without a name for arguments (the user's texts), FormatException
// "El PDF no contiene páginas." for a document without pages, pdf::RangeError "pageIndex",
// UnsupportedError for a document with a signed signature field (every edit refuses one), and
// StateError for text that changed or cannot be drawn; the engine's errors pass unchanged. A
// failed call changes nothing.
class VaultPdfEditor {
public:
    // At least 1.
    [[nodiscard]] qint64 pageCount(QByteArrayView bytes) const;

    // The text of the element the hit test found (`currentText`) replaced by `newText`, optionally
    // in another family, size or weight.
    [[nodiscard]] QCoro::Task<SecureBytes> replaceTextElement(QByteArrayView bytes, qint64 pageIndex, qint64 elementIndex, QString currentText,
                                                              QString newText, std::optional<PdfOverlayFont> font = std::nullopt,
                                                              std::optional<double> fontSize = std::nullopt,
                                                              std::optional<bool> bold = std::nullopt) const;

    // A text box with its top-left corner near (x, y) on a page the screen measured as
    // pageWidth × pageHeight points.
    [[nodiscard]] SecureBytes addText(QByteArrayView bytes, const PdfOverlayText& text, qint64 pageIndex, double pageWidth, double pageHeight,
                                      double x, double y) const;

    // The trimmed text, 1 to 40 characters on one line, centred and translucent on every page.
    [[nodiscard]] SecureBytes watermark(QByteArrayView bytes, const QString& text) const;

    // Lossless: images keep their resolution.
    [[nodiscard]] QCoro::Task<SecureBytes> compress(QByteArrayView bytes) const;

    // One page turned by exactly 90, 180 or 270 degrees more.
    [[nodiscard]] SecureBytes rotate(QByteArrayView bytes, int degrees, qint64 pageIndex) const;

    // The text element under the point within 3 points beside and 4 above or below it; nothing when
    // none. Signed documents are read as well.
    [[nodiscard]] std::optional<PdfInlineTextHit> findTextAt(QByteArrayView bytes, qint64 pageIndex, double x, double y) const;

    // A typed signature filling the box (left, bottom, width, height), or, without typed text, the
    // drawn strokes, already mapped into the box by the screen.
    [[nodiscard]] SecureBytes addVisualSignature(QByteArrayView bytes, qint64 pageIndex, const std::vector<std::vector<pdf::PdfPoint>>& strokes,
                                                 const QString& typedText, double x, double y, double width, double height) const;

    // A JPEG or PNG image at the largest size that fits the box (its top-left corner near (x, y))
    // and the crop box, keeping its aspect ratio. The copy of the image bytes taken for decoding
    // is wiped when the call ends.
    [[nodiscard]] SecureBytes addImageStamp(QByteArrayView bytes, QByteArrayView imageBytes, qint64 pageIndex, double x, double y, double width,
                                            double height) const;
};

} // namespace app
