#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QByteArrayView>
#include <QCoroTask>

#include <vector>

namespace app {

// One A4 sheet with the two faces of an identity card (the two pages of a two-page PDF) at card
// size, 85.6 × 53.98 mm, the front above the back 10 mm apart and the pair centred; each face is
// a 300 dpi rendering embedded as JPEG. `landscape` turns the sheet, never the faces.
class IdCardPrintSheet {
public:
    static constexpr double slotWidth = 242.64566929133858;
    static constexpr double slotHeight = 153.01417322834646;
    static constexpr double slotGap = 28.34645669291339;
    static constexpr double pairHeight = 334.3748031496063;
    static constexpr double rasterWidth = 1011.0236220472442;
    static constexpr double rasterHeight = 637.5590551181102;
    static constexpr int jpegQuality = 95;

    // The pixel size a page of that size in points is rendered at; FormatException "La página del
    // PDF tiene un tamaño inválido." for a size that is not finite and positive.
    [[nodiscard]] static std::pair<int, int> facePixels(double widthPoints, double heightPoints);

    // The sheet's bytes. Failures (FormatException): "La impresión de tarjeta requiere un PDF de
    // exactamente dos páginas.", "La página del PDF tiene un tamaño inválido.", "No se pudo
    // preparar una cara de la tarjeta.". The copy of `bytes`, the pixels and the JPEG faces are
    // zero-filled on every path; the caller's buffer is not touched.
    [[nodiscard]] static QCoro::Task<SecureBytes> build(QByteArrayView bytes, bool landscape);

    // The sheet from two JPEG faces, front first (what `build` runs in a background worker).
    [[nodiscard]] static SecureBytes assemble(const std::vector<SecureBytes>& faces, bool landscape);
};

} // namespace app
