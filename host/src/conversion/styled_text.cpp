/*
 * Keeps one string and its attribute runs in step. Text enters through the first append, which
 * extends the last run or opens another, so the runs cover the string from 0 without gaps. Lookups
 * rely on that cover, and joining and cutting go back through the same append.
 */
#include "conversion/styled_text.h"

#include <algorithm>

namespace host {

const TextAttributes* StyledText::attributesAt(qsizetype index) const
{
    if (index < 0 || index >= text_.size()) {
        return nullptr;
    }
    // The last run starting at or before the index.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index, [](qsizetype i, const Run& run) { return i < run.start; });
    // Stepping back is valid because the first run starts at 0 and the index is not negative.
    return &std::prev(after)->attributes;
}

std::optional<FontSpec> StyledText::fontAt(qsizetype index) const
{
    const TextAttributes* attributes = attributesAt(index);
    return attributes ? attributes->font : std::nullopt;
}

std::optional<QColor> StyledText::colorAt(qsizetype index) const
{
    const TextAttributes* attributes = attributesAt(index);
    return attributes ? attributes->color : std::nullopt;
}

void StyledText::append(const QString& text, const TextAttributes& attributes)
{
    if (text.isEmpty()) {
        return;
    }
    if (!runs_.empty() && runs_.back().attributes == attributes) {
        runs_.back().length += text.size();
    } else {
        runs_.push_back({text_.size(), text.size(), attributes});
    }
    // Grows last, since a new run takes the old length as its start.
    text_ += text;
}

void StyledText::append(const StyledText& other)
{
    for (const Run& run : other.runs_) {
        append(other.text_.mid(run.start, run.length), run.attributes);
    }
}

StyledText StyledText::mid(qsizetype start, qsizetype length) const
{
    const qsizetype from = std::clamp<qsizetype>(start, 0, text_.size());
    // Limiting the length to what is left avoids an overflow in start + length: of 10 units,
    // mid(8, 5) gives 8 to 10.
    const qsizetype to = from + std::clamp<qsizetype>(length, 0, text_.size() - from);
    StyledText out;
    for (const Run& run : runs_) {
        const qsizetype a = std::max(from, run.start);
        const qsizetype b = std::min(to, run.start + run.length);
        if (a < b) {
            out.append(text_.mid(a, b - a), run.attributes);
        }
    }
    return out;
}

} // namespace host
