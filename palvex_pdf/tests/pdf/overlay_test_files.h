#pragma once

// Fixtures and readers shared by the rotate, watermark, compress and overlay tests.

#include "support/test_support.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace app::testing {

// A PDF with one page per entry: each entry is written into its page dictionary (MediaBox,
// CropBox, Rotate ...); every page shows "p<k>" in Helvetica. `catalogExtra` goes into the
// catalogue; the `extra` objects are numbered from 4.
QByteArray pagesPdf(const QList<QByteArray>& pageEntries, const QByteArray& catalogExtra = {}, const QList<QByteArray>& extra = {});

// One page of 612 x 792 whose form holds one signed signature field.
QByteArray signedPdf();

// Runs a program to its end; its standard output.
QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

// Empty when every tool is on the PATH, else the first that is missing.
QString missingTool(const QStringList& tools);

// Page `page` (1-based) rendered by pdftoppm at 72 dpi: one pixel per point, the crop box's
// top-left corner at pixel (0, 0).
QImage renderedPage(const QString& path, int page);

} // namespace app::testing
