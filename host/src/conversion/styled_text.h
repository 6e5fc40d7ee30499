#pragma once

#include "conversion/font_spec.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace host {

// What one run of styled text carries. Each attribute may be missing: text from outside may come
// without a font or a colour, and only text read from a PDF knows its original family.
struct TextAttributes {
    // The key under which the original family travels with the text, as other tools name it.
    static inline const QString originalFontFamilyAttribute = QStringLiteral("PdfVelmoraOriginalFontFamily");

    std::optional<FontSpec> font;
    // Device RGB.
    std::optional<QColor> color;
    // The family of the font the PDF's content selected for this text, when it is known and worth
    // keeping (see positionedText).
    std::optional<QString> originalFontFamily;

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// Text with attributes on runs of it: the attributed string of the conversion code. Positions and
// lengths count UTF-16 code units, as QString does. Neighbouring runs always differ in their
// attributes (appending text with the attributes of the last run extends that run).
class StyledText {
public:
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        TextAttributes attributes;

        friend bool operator==(const Run&, const Run&) = default;
    };

    StyledText() = default;
    StyledText(const QString& text, const TextAttributes& attributes) { append(text, attributes); }

    [[nodiscard]] const QString& string() const { return text_; }
    [[nodiscard]] qsizetype length() const { return text_.size(); }
    [[nodiscard]] bool isEmpty() const { return text_.isEmpty(); }
    [[nodiscard]] const std::vector<Run>& runs() const { return runs_; }

    // The attributes of the code unit at `index`; none outside the text.
    [[nodiscard]] const TextAttributes* attributesAt(qsizetype index) const;
    // The font at `index`, when the unit there has one.
    [[nodiscard]] std::optional<FontSpec> fontAt(qsizetype index) const;
    [[nodiscard]] std::optional<QColor> colorAt(qsizetype index) const;

    void append(const QString& text, const TextAttributes& attributes);
    void append(const StyledText& other);
    // The units from `start` on, at most `length` of them, with their attributes (clamped to the
    // text).
    [[nodiscard]] StyledText mid(qsizetype start, qsizetype length) const;

    friend bool operator==(const StyledText&, const StyledText&) = default;

private:
    QString text_;
    std::vector<Run> runs_;
};

} // namespace host
