#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <pdf_document/pdf_page_size.h>
#include <pdf_document/pdf_rect.h>

#include <QByteArrayView>
#include <QCoroTask>

namespace pdf {
class CosDocument;
class PdfPage;
} // namespace pdf

namespace app {

// Margins of a print sheet in points.
struct A4PrintMargins {
    double bottom = 0;
    double left = 0;
    double right = 0;
    double top = 0;
    friend bool operator==(const A4PrintMargins&, const A4PrintMargins&) = default;
};

// Every page of a PDF on its own A4 sheet, drawn as vector content, shrunk to fit inside 10 mm
// margins (never enlarged) and centred, with its annotations turned into plain page content.
class A4PrintSheet {
public:
    static constexpr double tenMillimetres = 28.34645669291339;
    static constexpr double maxUserUnit = 75000;

    // A4 (595.28 × 841.89), exchanged for landscape.
    [[nodiscard]] static pdf::PdfPageSize pageSize(bool landscape);
    // min(10 mm, side / 4) on each side.
    [[nodiscard]] static A4PrintMargins margins(const pdf::PdfPageSize& sheet);
    // The page's own /UserUnit (never inherited), 1 when absent; FormatException for one that is
    // not a finite number above 0 and at most 75,000.
    [[nodiscard]] static double userUnit(pdf::CosDocument& document, const pdf::PdfPage& page);
    // Where a page of width × height points (after /UserUnit) lands on the sheet: scaled by
    // min(1, room / size) and centred inside the margins. FormatException for an empty size.
    [[nodiscard]] static pdf::PdfRect placement(double width, double height, const pdf::PdfPageSize& sheet,
                                                const A4PrintMargins& margins);

    // The sheet's bytes: one A4 page per page of `bytes`. Any failure is the FormatException "No se
    // pudo preparar el PDF para imprimir en A4.". The copy of `bytes` is zero-filled on every path;
    // the caller's buffer is not touched.
    [[nodiscard]] static QCoro::Task<SecureBytes> build(QByteArrayView bytes, bool landscape);

    // The sheet from a copy of the source (what `build` runs in a background worker).
    [[nodiscard]] static SecureBytes assemble(const SecureBytes& source, bool landscape);
};

} // namespace app
