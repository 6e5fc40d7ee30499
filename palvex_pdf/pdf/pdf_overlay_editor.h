#pragma once

#include <pdf_document/pdf_rect.h>
#include <pdf_document/pdf_standard_font.h>

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>

namespace app {

// The standard face family of overlay and inline text.
enum class PdfOverlayFont { helvetica, times, courier };

// "PdfOverlayFont." followed by the value's name.
[[nodiscard]] QString toString(PdfOverlayFont font);

// A text box as the user typed it in the reader's inline editor.
struct PdfOverlayText {
    // May hold line feeds.
    QString text;
    PdfOverlayFont font = PdfOverlayFont::helvetica;
    // Points, 6 to 72.
    double fontSize = 12;
    bool bold = false;
    bool underline = false;
    // A frame around the box.
    bool border = false;
};

// Width and height of a text box in points.
struct PdfOverlayBoxSize {
    double width = 0;
    double height = 0;
};

// The geometry of the overlays, shared by the reader's on-screen boxes, this editor and the vault
// editor, so that what is written is what the user saw. Positions are points in unrotated page
// space from the lower-left corner of the page's crop box; `pageWidth` and `pageHeight` are the
// page's size in that space.
namespace overlay_geometry {

// The text box of `text` (trimmed here, split at line feeds): about half the page wide, as many
// rows as the lines wrap into at an average glyph width, at least 32 points high, and never
// closer than 6 points to the page's edges.
[[nodiscard]] PdfOverlayBoxSize textBoxSize(const QString& text, double fontSize, double pageWidth, double pageHeight);
// The box of that size whose top-left corner is as near (x, y) as keeps it 6 points inside the page,
// as (left, bottom, right, top) from the crop box's corner.
[[nodiscard]] pdf::PdfRect placedTextBox(PdfOverlayBoxSize size, double pageWidth, double pageHeight, double x, double y);
// The face of an overlay font in its regular or bold cut.
[[nodiscard]] pdf::PdfStandardFont face(PdfOverlayFont font, bool bold);
// The size of a typed signature filling a width x height box: as large as the box's height allows
// while the trimmed text fits its width at an average glyph width, and never below 8.
[[nodiscard]] double typedSignatureFontSize(const QString& text, double width, double height);
// An image of that pixel size fitted into width x height (and the page), keeping its aspect ratio
// (it may grow), its top-left corner as near (x, y) as keeps it on the page; from the crop box's corner.
// The stamp shows its image upright on a turned page, so on a page turned by a quarter the image's
// sides lie across the unrotated frame: they are swapped before fitting.
[[nodiscard]] pdf::PdfRect fittedImage(double pixelWidth, double pixelHeight, double pageWidth, double pageHeight, double width,
                                       double height, double x, double y, int pageRotation = 0);

} // namespace overlay_geometry

// Lays new content over a page as annotations: a text box typed in the reader, a typed signature
// and an image. Arguments are tested on the caller's thread; the source is read, edited and the
// output written in a background worker, and each operation returns the output path. The output
// must be a new file: a path already taken fails with FileSystemException "El destino ya existe"
// before the work and again at publication; the file is published through a partial file created
// exclusively and renamed into place without replacing anything, and removed on any failure.
//
// Failures keep their kind, with the user's texts: ArgumentError (no name) for arguments,
// UnsupportedError for a digitally signed document, pdf::RangeError "pageIndex" for a page beyond
// the document; file errors of the source and of the image, and the image decoder's errors, pass
// unchanged.
class PdfOverlayEditor {
public:
    // Text and frame colour of every overlay.
    static constexpr std::uint32_t overlayColor = 0x1F3760;

    // Test seam: runs in the worker after the edit and right before the output is published.
    using BeforePublish = std::function<void(const QString& outputPath)>;

    PdfOverlayEditor() = default;
    explicit PdfOverlayEditor(BeforePublish beforePublish) : beforePublish_(std::move(beforePublish)) {}

    // One free-text annotation sized to the text, its top-left corner at (x, y).
    [[nodiscard]] QCoro::Task<QString> addText(PdfOverlayText text, QString sourcePath, QString outputPath, qint64 pageIndex,
                                               double pageWidth, double pageHeight, double x, double y) const;
    // One free-text annotation in Times Italic filling the box whose lower-left corner is (x, y);
    // the box is not clamped to the page.
    [[nodiscard]] QCoro::Task<QString> addTypedSignature(QString sourcePath, QString outputPath, qint64 pageIndex, QString text, double x,
                                                         double y, double width, double height) const;
    // The JPEG or PNG file as an image stamp fitted into width x height, its top-left corner at
    // (x, y). The file is read on the caller's thread; a JPEG that its EXIF orientation turns is
    // stamped upright, as the user sees it.
    [[nodiscard]] QCoro::Task<QString> addImage(QString imagePath, QString sourcePath, QString outputPath, qint64 pageIndex,
                                                double pageWidth, double pageHeight, double width, double height, double x,
                                                double y) const;

private:
    BeforePublish beforePublish_;
};

} // namespace app
