#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace app::testing {

// A one-page PDF (media box 612 × 792) whose content is `content`, with the resources a text page
// needs: /F1 Helvetica and /F2 Times-Roman (WinAnsi), /Im1 a 2 × 2 grey image, /Fm1 a form that
// draws a square. `pageExtra` goes into the page dictionary (a /CropBox, say); `catalogExtra` into
// the catalogue, whose extra objects, numbered from 9, are `extra`.
QByteArray textPagePdf(const QByteArray& content, const QByteArray& pageExtra = {}, const QByteArray& catalogExtra = {},
                       const QList<QByteArray>& extra = {});

// The same page with a signed signature field: an editor must refuse to touch it.
QByteArray signedTextPagePdf(const QByteArray& content);

// Empty when qpdf and poppler's pdftotext and pdftoppm are there, else what is missing.
QString missingTextOracles();

// The text of one page (1-based) as pdftotext reads it, white space runs made single spaces and
// the ends trimmed; the file written to a temporary folder first.
QString pdfPageText(const QByteArray& pdf, int page = 1);
// The page (1-based) rendered by pdftoppm at 36 dpi.
QImage pdfPageRender(const QByteArray& pdf, int page = 1);
// qpdf --check finds nothing wrong.
bool qpdfAccepts(const QByteArray& pdf);

} // namespace app::testing
