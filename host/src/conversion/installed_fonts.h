#pragma once

#include "conversion/font_spec.h"

// std::hash<QString> comes with Qt's hash functions.
#include <QHashFunctions>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

namespace host {

// The fonts installed on this machine, as fontconfig lists them, for choosing the font a converted
// document names. Every lookup is exact: fontconfig's own matching always answers with some font,
// which says nothing about whether the font asked for is there.
//
// The Arial names ("Arial", "ArialMT", "Arial-BoldMT", "Arial-ItalicMT", "Arial-BoldItalicMT")
// are served by Liberation Sans, Arial's metric twin, and keep "Arial" as the family, so documents
// name the font their readers expect whether or not Arial itself is installed here.
class InstalledFonts {
public:
    // One face as fontconfig lists it.
    struct Face {
        QString family;
        QString postScriptName;
        // fontconfig's weight scale: 80 regular, 180 semi-bold, 200 bold.
        int weight = 80;
        bool italic = false;
    };

    // The machine's fonts, listed once for the whole process.
    [[nodiscard]] static const InstalledFonts& system();
    // Only the faces given (a machine of one's own making, for tests).
    explicit InstalledFonts(const std::vector<Face>& faces);

    // The installed font whose family or PostScript name is exactly `name` (letter case aside), at
    // `size`: for a family its regular face (or the nearest to it), for a PostScript name that
    // face. None when nothing has that name.
    [[nodiscard]] std::optional<FontSpec> named(const QString& name, double size) const;
    // The face of the family nearest to the weight and slant asked for; none when the family is
    // not installed.
    [[nodiscard]] std::optional<FontSpec> matching(const QString& family, bool bold, bool italic, double size) const;
    // The bold face of the font's family with the font's slant, when the family has one; the font
    // unchanged otherwise.
    [[nodiscard]] FontSpec withBoldTrait(const FontSpec& font) const;

    // The font text falls back to when nothing better is known: Liberation Sans, written as
    // "Arial", whatever is installed, so results do not depend on the machine.
    [[nodiscard]] static FontSpec systemFont(double size);

private:
    InstalledFonts();
    void add(const Face& face);
    [[nodiscard]] static FontSpec specOf(const Face& face, double size);
    void addArialNames();
    [[nodiscard]] std::optional<Face> nearestFace(const QString& foldedFamily, bool bold, bool italic) const;

    // By case-folded family, PostScript name and Arial name; lookups fold the name asked for once.
    std::unordered_map<QString, std::vector<Face>> families_;
    std::unordered_map<QString, Face> postScriptNames_;
    std::unordered_map<QString, Face> arialNames_;
};

} // namespace host
