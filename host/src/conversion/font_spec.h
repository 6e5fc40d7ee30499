#pragma once

#include <QString>

namespace host {

// A font by name and size. Two kinds are described the same way:
// - what a PDF page's text layer reports: the PDF's family and its /BaseFont as `postScriptName`
//   (subset tag included), the size as drawn on the page, the weight and slant the PDF states;
// - an installed font chosen to write text with (InstalledFonts): the family a document names,
//   its PostScript name, and its own weight and slant.
struct FontSpec {
    QString family;
    QString postScriptName;
    // Points.
    double size = 0;
    bool bold = false;
    bool italic = false;

    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

} // namespace host
