#pragma once

// Builds small PDF files in memory for the document tests: objects at known offsets, a classic
// table or a raw cross-reference stream, and a trailer.

#include <cstdint>
#include <map>
#include <string>

#include "pdf_cos/cos_bytes.h"

namespace pdf::testing {

class TestPdfBuilder {
public:
    explicit TestPdfBuilder(std::string prefix = "%PDF-1.7\n") : text_(std::move(prefix)) { }

    // Appends "N G obj <body> endobj" and records its offset relative to the header.
    TestPdfBuilder& object(std::int64_t number, const std::string& body, std::int64_t generation = 0)
    {
        offsets_[number] = static_cast<std::int64_t>(text_.size()) - headerOffset();
        text_ += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
        return *this;
    }
    TestPdfBuilder& raw(const std::string& text)
    {
        text_ += text;
        return *this;
    }
    [[nodiscard]] std::int64_t offsetOf(std::int64_t number) const { return offsets_.at(number); }
    [[nodiscard]] std::int64_t headerOffset() const { return static_cast<std::int64_t>(text_.find("%PDF-")); }
    [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(text_.size()) - headerOffset(); }

    // A classic table over every object so far (object 0 free), the trailer and startxref.
    TestPdfBuilder& table(const std::string& trailer)
    {
        const std::int64_t start = size();
        std::int64_t highest = 0;
        for (const auto& [number, offset] : offsets_) {
            highest = std::max(highest, number);
        }
        text_ += "xref\n0 " + std::to_string(highest + 1) + "\n";
        for (std::int64_t n = 0; n <= highest; ++n) {
            const auto it = offsets_.find(n);
            text_ += it == offsets_.end() ? "0000000000 65535 f \n" : row(it->second) + " 00000 n \n";
        }
        text_ += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
        return *this;
    }

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] Bytes bytes() const { return { text_.begin(), text_.end() }; }

    static std::string row(std::int64_t offset)
    {
        std::string digits = std::to_string(offset);
        return std::string(10 - std::min<std::size_t>(10, digits.size()), '0') + digits;
    }

private:
    std::string text_;
    std::map<std::int64_t, std::int64_t> offsets_;
};

// Big-endian field of `width` bytes, for raw cross-reference stream rows.
inline std::string field(std::uint64_t value, int width)
{
    std::string out(static_cast<std::size_t>(width), '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

} // namespace pdf::testing
