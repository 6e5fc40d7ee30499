#pragma once

// Comparing our text extraction with another reader's (poppler's pdftotext, QtPdf): texts with
// white space and ligatures normalised away, word lists and their agreement, pdftotext's word
// boxes, and the files of several producers to compare on.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "document_test_support.h"

namespace pdf::testing {

// White space removed and the ligature characters spelt out, since poppler and the font's own
// names may differ there; a glyph nobody can read (our U+FFFD, which poppler leaves out) dropped;
// everything else must agree.
inline std::string withoutWhiteSpace(const std::string& text)
{
    static const std::vector<std::pair<std::string, std::string>> ligatures = { { "\xEF\xAC\x80", "ff" },
        { "\xEF\xAC\x81", "fi" }, { "\xEF\xAC\x82", "fl" }, { "\xEF\xAC\x83", "ffi" }, { "\xEF\xAC\x84", "ffl" } };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            continue;
        }
        if (text.compare(i, 2, "\xC2\xA0") == 0) { // no-break space
            ++i;
            continue;
        }
        if (text.compare(i, 3, "\xEF\xBF\xBD") == 0) {
            i += 2;
            continue;
        }
        bool replaced = false;
        for (const auto& [from, to] : ligatures) {
            if (text.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i];
        }
    }
    return out;
}

// The words of a text: runs between white space, each normalised as withoutWhiteSpace does.
inline std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            if (!word.empty()) {
                words.push_back(withoutWhiteSpace(word));
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The length of the longest common subsequence of two word lists.
inline std::size_t commonWords(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const std::string& word : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = word == b[j] ? diagonal + 1 : std::max(row[j + 1], row[j]);
            diagonal = above;
        }
    }
    return row.back();
}

// Word boxes of pdftotext -bbox: xMin, yMin, xMax, yMax (top-left origin) and the word.
struct WordBox {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

inline std::vector<WordBox> wordBoxes(const std::string& html)
{
    std::vector<WordBox> boxes;
    std::size_t at = 0;
    while ((at = html.find("<word xMin=\"", at)) != std::string::npos) {
        WordBox box {};
        std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &box.xMin, &box.yMin,
            &box.xMax, &box.yMax);
        const std::size_t open = html.find('>', at) + 1;
        box.word = html.substr(open, html.find("</word>", open) - open);
        boxes.push_back(box);
        at = open;
    }
    return boxes;
}

// Files of several producers whose text poppler reads as we do: LibreOffice (TrueType), ghostscript
// (Type1C), cairo (Type0), groff (standard 14) and, when its manual is installed, pdfTeX (Type1
// with Differences and no ToUnicode); the pages to compare of each.
struct TextProducer {
    std::string label;
    Bytes bytes;
    int pages;
};

inline std::vector<TextProducer> textProducers()
{
    std::vector<TextProducer> producers = {
        { "LibreOffice", readFixture("engine/open/libreoffice_text.pdf"), 2 },
        { "ghostscript", readFixture("engine/gs_pages.pdf"), 2 },
        { "cairo", readFixture("engine/cairo_type0.pdf"), 1 },
        { "groff", readFixture("engine/groff_standard14.pdf"), 1 },
    };
    std::vector<std::string> missing;
    for (auto& manual : realFilesWithManuals(missing)) {
        if (manual.name == "/usr/share/doc/bzip2/manual.pdf.gz") {
            // Page 3 on draws with TeX math fonts whose codes only their embedded programs name.
            producers.push_back({ "pdfTeX", std::move(manual.bytes), 12 });
        }
    }
    return producers;
}

} // namespace pdf::testing
