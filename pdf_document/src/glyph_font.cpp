/*
 * Turns a PDF font dictionary into what text extraction needs: codes cut from string bytes, their
 * advance widths, their Unicode text, and a description of the face with ascent and descent.
 * GlyphFont::read does the decoding once and leaves either a composite or a simple font behind;
 * the other methods test for the composite one and otherwise rely on the simple one. A caller cuts
 * a string with codes() and passes the resulting codes to width() and unicode(). For composite
 * fonts CodeSpace does the cutting and also finds the CID, by which widths are looked up, whereas
 * ToUnicode is looked up by the code itself.
 */
#include "glyph_font.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "cos_numbers.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_standard_font.h"
#include "utf8_text.h"

namespace pdf::detail {
namespace {

// Mappings kept from one embedded CMap at most; real CMaps have a few thousand.
constexpr std::size_t kMaxCmapEntries = 200'000;

std::string lower(std::string_view text)
{
    std::string out(text);
    // The parameter is unsigned because tolower is undefined for negative values, which a plain
    // char above 127 may have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Six capital letters and "+".
std::string_view withoutSubsetTag(std::string_view name)
{
    // At least one character must follow the plus sign, so ABCDEF+Arial becomes Arial but ABCDEF+
    // alone is kept whole.
    if (name.size() > 7 && name[6] == '+'
        && std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return name.substr(7);
    }
    return name;
}

// One token of a CMap body: a hex string as its value and byte count, or an integer.
struct CmapToken {
    // Tells the two kinds apart; CodeSpace::parse accepts only hex tokens as codespace bounds.
    bool hex = false;
    std::uint64_t value = 0;
    // Length of the code in bytes, leading zeros included, so that 0041 counts as two; it stays 0
    // for an integer.
    std::uint8_t bytes = 0;
};

// Characters that start neither a hex string nor a number are skipped one at a time, so whitespace
// and brackets need no handling. A body holding the hex strings 00 and 7F followed by 10 gives the
// values 0 and 127, each of one byte, and the integer 10.
std::vector<CmapToken> tokensOf(std::string_view section)
{
    std::vector<CmapToken> tokens;
    std::size_t i = 0;
    while (i < section.size()) {
        const char c = section[i];
        if (c == '<') {
            CmapToken token { true, 0, 0 };
            int digits = 0;
            for (++i; i < section.size() && section[i] != '>'; ++i) {
                const int digit = std::isxdigit(static_cast<unsigned char>(section[i]))
                    ? (std::isdigit(static_cast<unsigned char>(section[i])) ? section[i] - '0' : std::tolower(section[i]) - 'a' + 10)
                    : -1;
                // Characters that are not hex digits are passed over, and digits after the
                // sixteenth are dropped because the value has only 64 bits.
                if (digit >= 0 && digits < 16) {
                    token.value = (token.value << 4) | static_cast<std::uint64_t>(digit);
                    ++digits;
                }
            }
            token.bytes = static_cast<std::uint8_t>((digits + 1) / 2);
            tokens.push_back(token);
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            CmapToken token;
            for (; i < section.size() && std::isdigit(static_cast<unsigned char>(section[i])); ++i) {
                // Capping at every digit keeps the next multiplication by ten far from
                // overflowing, however long the run of digits is.
                token.value = std::min<std::uint64_t>(token.value * 10 + static_cast<std::uint64_t>(section[i] - '0'), 0xFFFFFFFF);
            }
            tokens.push_back(token);
        } else {
            ++i;
        }
    }
    return tokens;
}

// Calls `visit` with the body of every "begin<word> ... end<word>" section.
template <class Visit> void forEachCmapSection(std::string_view text, std::string_view word, Visit&& visit)
{
    const std::string begin = "begin" + std::string(word);
    const std::string end = "end" + std::string(word);
    for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at)) {
        const std::size_t bodyStart = at + begin.size();
        // A section without its end word runs to the end of the text and is the last one visited,
        // so a truncated CMap still yields its entries.
        const std::size_t bodyEnd = text.find(end, bodyStart);
        visit(text.substr(bodyStart, bodyEnd == std::string_view::npos ? std::string_view::npos : bodyEnd - bodyStart));
        if (bodyEnd == std::string_view::npos) {
            return;
        }
        at = bodyEnd + end.size();
    }
}

// The order of the tests matters: "semibold" contains "bold" and must be caught first. The flag
// bit is weaker than the heavier and semibold names but stronger than "light", so a light name
// with the bit set gives 700.
int weightFrom(const std::string& lowerName, std::int64_t flags)
{
    if (lowerName.find("black") != std::string::npos || lowerName.find("heavy") != std::string::npos) {
        return 900;
    }
    if (lowerName.find("semibold") != std::string::npos || lowerName.find("demi") != std::string::npos) {
        return 600;
    }
    if (lowerName.find("bold") != std::string::npos || (flags & 0x40000) != 0) {
        return 700;
    }
    if (lowerName.find("light") != std::string::npos) {
        return 300;
    }
    return 400;
}

} // namespace

// Reads the codespace ranges, which tell how many bytes a code takes, and then the CID mappings.
// Both section kinds for CIDs end up in one list, a single code being a range whose low and high
// are equal.
CodeSpace CodeSpace::parse(ByteView cmap)
{
    const std::string_view text = stringView(cmap);
    CodeSpace space;
    forEachCmapSection(text, "codespacerange", [&space](std::string_view body) {
        const auto tokens = tokensOf(body);
        // Tokens are taken as pairs of low and high bound, and a leftover one is ignored. The
        // length comes from the low bound and must be 1 to 4, the most bytes next() tries. The
        // number of ranges is capped because next() may scan the whole list for every length it
        // tries.
        for (std::size_t i = 0; i + 1 < tokens.size() && space.ranges_.size() < 256; i += 2) {
            if (tokens[i].hex && tokens[i + 1].hex && tokens[i].bytes >= 1 && tokens[i].bytes <= 4) {
                space.ranges_.push_back({ static_cast<std::uint32_t>(tokens[i].value), static_cast<std::uint32_t>(tokens[i + 1].value),
                    tokens[i].bytes });
            }
        }
    });
    // Drops reversed ranges and bounds beyond 32 bits, and stops collecting at the cap so that a
    // huge CMap cannot grow the list without limit.
    const auto addCids = [&space](std::uint64_t low, std::uint64_t high, std::uint64_t cid) {
        if (space.cids_.size() < kMaxCmapEntries && low <= high && high <= 0xFFFFFFFF) {
            space.cids_.push_back({ static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(cid) });
        }
    };
    forEachCmapSection(text, "cidrange", [&addCids](std::string_view body) {
        const auto tokens = tokensOf(body);
        // Each entry is a triple of low code, high code and the CID of the low code; an incomplete
        // last triple is ignored.
        for (std::size_t i = 0; i + 2 < tokens.size(); i += 3) {
            addCids(tokens[i].value, tokens[i + 1].value, tokens[i + 2].value);
        }
    });
    forEachCmapSection(text, "cidchar", [&addCids](std::string_view body) {
        const auto tokens = tokensOf(body);
        for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
            addCids(tokens[i].value, tokens[i].value, tokens[i + 1].value);
        }
    });
    // Without any mapping next() uses the code itself as the CID. The sort below is needed for its
    // binary search, and it must be stable so that ranges with equal starts keep their file order.
    space.mapsCids_ = !space.cids_.empty();
    // Later entries win where ranges overlap, as in a CMap: keep the last of equal starts.
    std::stable_sort(space.cids_.begin(), space.cids_.end(), [](const CidRange& a, const CidRange& b) { return a.low < b.low; });
    return space;
}

// Cuts one code off at the position and moves the position past it. The position must not lie
// beyond the end, as the remaining length is unsigned. It advances by at least one, which is what
// lets the loop in GlyphFont::codes end.
FontCode CodeSpace::next(ByteView bytes, std::size_t& position) const
{
    const std::size_t left = bytes.size() - position;
    FontCode code;
    if (ranges_.empty()) {
        // With no ranges a code is two bytes, high byte first: 00 41 gives 0x0041. A lone last
        // byte becomes a code of length 1.
        code.length = static_cast<std::uint8_t>(std::min<std::size_t>(2, left));
        for (std::size_t i = 0; i < code.length; ++i) {
            code.code = (code.code << 8) | bytes[position + i];
        }
    } else {
        bool matched = false;
        std::uint32_t value = 0;
        // Shorter codes are tried first. With ranges 00 to 80 and 8140 to 9FFC, the bytes 81 40
        // fail as 0x81 and match as 0x8140, while 41 matches at once as a single byte.
        for (std::uint8_t n = 1; n <= 4 && n <= left && !matched; ++n) {
            value = (value << 8) | bytes[position + n - 1];
            for (const Range& range : ranges_) {
                if (range.length == n && value >= range.low && value <= range.high) {
                    code = { value, value, n };
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            // Bytes outside every range: as many as the shortest range takes.
            std::uint8_t shortest = 4;
            for (const Range& range : ranges_) {
                shortest = std::min(shortest, range.length);
            }
            // The end of the string may leave fewer bytes than the shortest range asks for; the
            // code then takes what is there.
            code.length = static_cast<std::uint8_t>(std::min<std::size_t>(shortest, left));
            code.code = 0;
            for (std::size_t i = 0; i < code.length; ++i) {
                code.code = (code.code << 8) | bytes[position + i];
            }
        }
    }
    position += std::max<std::size_t>(code.length, 1);
    code.cid = code.code;
    // Once the CMap maps CIDs, a code found in none of its ranges gets CID 0 instead of its own
    // value.
    if (mapsCids_) {
        code.cid = 0;
        // The search finds the first range starting after the code, so the candidate is the one
        // just before it. For a range 0x20 to 0x7E starting at CID 1, code 0x41 gives 1 + 33 = 34.
        // Among equal starts the one read last is looked at first.
        auto after = std::upper_bound(
            cids_.begin(), cids_.end(), code.code, [](std::uint32_t value, const CidRange& range) { return value < range.low; });
        // The range starting last at or before the code decides; an earlier one may still cover it.
        while (after != cids_.begin()) {
            --after;
            if (code.code <= after->high) {
                code.cid = after->cid + (code.code - after->low);
                break;
            }
            if (cids_.end() - after > 64) {
                break;
            }
        }
    }
    return code;
}

// Fills in the font in dependent steps: the decoded font first, then the descriptor, which for a
// composite font belongs to the descendant, then the face description and the vertical metrics. On
// return either the composite or the simple font is set, which the other methods rely on.
std::unique_ptr<GlyphFont> GlyphFont::read(CosDocument& cos, const std::shared_ptr<CosDictionary>& fontDict)
{
    std::unique_ptr<GlyphFont> font(new GlyphFont());
    // Without a dictionary a simple font is still set up, because width() and unicode() use it
    // whenever there is no composite one. The description keeps its initial values.
    if (!fontDict) {
        font->simple_ = SimpleFont::decode(cos, nullptr);
        font->spaceWidth_ = font->simple_->widthOf(32);
        return font;
    }
    PdfTextPageFont& info = font->info_;
    info.subtype = nameOf(cos.resolve(fontDict->get("Subtype"))).value_or("");
    info.baseName = nameOf(cos.resolve(fontDict->get("BaseFont"))).value_or("");
    std::shared_ptr<CosDictionary> descriptorHolder = fontDict;
    if (info.subtype == "Type0") {
        // The second attempt works on a copy, so the document's own dictionary keeps its
        // ToUnicode. If that attempt fails too, the exception reaches the caller.
        try {
            font->composite_.emplace(Type0Font::decode(cos, fontDict));
        } catch (const CosException&) {
            // A ToUnicode that cannot be read leaves the codes without text, not the font unread.
            auto withoutMap = std::make_shared<CosDictionary>(fontDict->entries());
            withoutMap->remove("ToUnicode");
            font->composite_.emplace(Type0Font::decode(cos, withoutMap));
        }
        descriptorHolder = font->composite_->descendantFont();
        const CosObjectPtr encoding = cos.resolve(fontDict->get("Encoding"));
        // A predefined encoding is given by name, an embedded CMap as a stream. Of the names only
        // the two Identity ones count as giving known CIDs; others are composite fonts whose CIDs
        // must not be used to look up text.
        if (const auto name = nameOf(encoding)) {
            info.vertical = name->ends_with("-V");
            font->cidsKnown_ = *name == "Identity-H" || *name == "Identity-V";
        } else if (const auto stream = cosCast<CosStream>(encoding)) {
            font->cidsKnown_ = true;
            try {
                const CosBytes data = cos.decodeStreamData(stream);
                font->codeSpace_ = CodeSpace::parse(data.view());
                const std::string_view text = stringView(data.view());
                // The writing mode may be stated in the stream dictionary or only in the CMap
                // program, so both are checked.
                info.vertical = numberOf(cos.resolve(stream->dictionary()->get("WMode"))).value_or(0) == 1
                    || text.find("/WMode 1") != std::string_view::npos;
            } catch (const CosException&) {
                font->codeSpace_ = CodeSpace::identity();
            }
        }
        // The text derived from CIDs is read only as a substitute for an empty ToUnicode, and only
        // when the CIDs are known, since a wrong CID would give the wrong character.
        if (font->cidsKnown_ && font->composite_->toUnicode().empty() && descriptorHolder != fontDict) {
            font->cidText_ = CidTextSource::read(cos, *descriptorHolder);
        }
    } else {
        font->simple_ = SimpleFont::decode(cos, fontDict);
        // The space is looked up by its text, as an encoding may place it at a code other than 32.
        // Without one the width set beforehand stays.
        if (const auto space = font->simple_->codeByText().find(u" "); space != font->simple_->codeByText().end()) {
            font->spaceWidth_ = font->simple_->widthOf(space->second);
        }
    }

    const auto descriptor = cosCast<CosDictionary>(cos.resolve(descriptorHolder->get("FontDescriptor")));
    const auto entry = [&](std::string_view key) { return descriptor ? cos.resolve(descriptor->get(key)) : nullptr; };
    info.flags = static_cast<std::int64_t>(numberOf(entry("Flags")).value_or(0));
    // An entry that is missing or resolves to the null object counts as absent.
    const auto present = [&](std::string_view key) {
        const CosObjectPtr value = entry(key);
        return value && !value->is<CosNull>();
    };
    info.embedded = present("FontFile") || present("FontFile2") || present("FontFile3");
    const std::string_view bare = withoutSubsetTag(info.baseName);
    const CosObjectPtr familyEntry = entry("FontFamily");
    // A family named in the descriptor wins; otherwise the base name is cut at the first comma or
    // hyphen, so ABCDEF+Arial-BoldMT gives Arial.
    if (const auto* family = familyEntry ? familyEntry->as<CosString>() : nullptr; family && !family->bytes().empty()) {
        info.family = family->text();
    } else {
        info.family = std::string(bare.substr(0, bare.find_first_of(",-")));
    }
    const std::string lowerName = lower(bare);
    const double weight = numberOf(entry("FontWeight")).value_or(0);
    // A missing weight reads as 0 and so falls outside the range, like any other unusable value;
    // the name and flags then decide.
    info.weight = weight >= 100 && weight <= 900 ? static_cast<int>(weight) : weightFrom(lowerName, info.flags);
    info.italic = (info.flags & 0x40) != 0 || numberOf(entry("ItalicAngle")).value_or(0) != 0
        || lowerName.find("italic") != std::string::npos || lowerName.find("oblique") != std::string::npos;
    // Flags decide whenever any is set: 0x4 is symbolic, 0x24 is not. Only a font whose flags are
    // 0 or missing is judged by its name.
    const bool symbolic = info.flags != 0 ? (info.flags & 0x4) != 0 && (info.flags & 0x20) == 0
                                          : lowerName.find("symbol") != std::string::npos || lowerName.find("dingbats") != std::string::npos;
    // Used by unicode() to accept codes 32 to 126 of a simple font as mapped even without an
    // explicit mapping.
    font->asciiIsReliable_ = font->simple_ && !symbolic && info.subtype != "Type3";

    const auto box = numbersOf(cos, descriptor ? descriptor->get("FontBBox") : fontDict->get("FontBBox"));
    if (info.subtype == "Type3") {
        const auto matrix = numbersOf(cos, fontDict->get("FontMatrix"));
        if (box && box->size() >= 4 && matrix && matrix->size() >= 6) {
            // Only the vertical part of the matrix is needed, scaled to thousandths. With a matrix
            // of 0.001 0 0 0.001 0 0 and a box of 0 -200 1000 800 the corners give -200 and 800.
            // All four corners are tried because the matrix may turn or flip the box.
            const auto y = [&](double gx, double gy) { return ((*matrix)[1] * gx + (*matrix)[3] * gy + (*matrix)[5]) * 1000; };
            const double corners[] = { y((*box)[0], (*box)[1]), y((*box)[2], (*box)[1]), y((*box)[0], (*box)[3]), y((*box)[2], (*box)[3]) };
            font->ascent_ = *std::max_element(std::begin(corners), std::end(corners));
            font->descent_ = *std::min_element(std::begin(corners), std::end(corners));
        }
    } else {
        // A declared 0 is no metric (Calc writes /Ascent 0 /Descent 0): the program's own values
        // come next, then the standard font's. The FontBBox, far taller than the text, is taken only
        // from a descriptor that declares nothing at all.
        const std::optional<double> ascent = numberOf(entry("Ascent"));
        const std::optional<double> descent = numberOf(entry("Descent"));
        const bool declaresMetrics = ascent.has_value() || descent.has_value();
        std::optional<ProgramVerticalMetrics> program;
        // The font program is read only when the descriptor does not give both a positive ascent
        // and a negative descent.
        if (descriptor && info.embedded && !(ascent.value_or(0) > 0 && descent.value_or(0) < 0)) {
            program = programVerticalMetrics(cos, *descriptor);
        }
        const auto standard = PdfStandardFont::tryFromName(bare);
        const bool boxAscent = !declaresMetrics && box && box->size() >= 4 && (*box)[3] > 0;
        const bool boxDescent = !declaresMetrics && box && box->size() >= 4 && (*box)[1] < 0;
        // Ascent and descent are chosen separately, each from its first usable source. A font that
        // is neither embedded nor standard and declares ascent 0 and descent -210 gets 800 and
        // -210.
        font->ascent_ = ascent.value_or(0) > 0 ? *ascent
            : program                          ? program->ascent
            : boxAscent                        ? (*box)[3]
            : standard                         ? standard->ascent()
                                               : 800;
        font->descent_ = descent.value_or(0) < 0 ? *descent
            : program && program->descent < 0    ? program->descent
            : boxDescent                         ? (*box)[1]
            : standard                           ? -212 // about the standard faces' descenders
                                                 : -200;
    }
    // An unusable pair is replaced as a whole, so that a default is not combined with a bad
    // partner. This has to precede the clamping, which would let NaN through.
    if (!std::isfinite(font->ascent_) || !std::isfinite(font->descent_) || font->ascent_ <= font->descent_) {
        font->ascent_ = 750;
        font->descent_ = -250;
    }
    font->ascent_ = std::clamp(font->ascent_, -2000.0, 2000.0);
    font->descent_ = std::clamp(font->descent_, -2000.0, 2000.0);
    return font;
}

// Appends to the output without clearing it. In a simple font each byte is a code of its own and
// also stands in for the CID.
void GlyphFont::codes(ByteView bytes, std::vector<FontCode>& out) const
{
    if (!composite_) {
        for (const std::uint8_t byte : bytes) {
            out.push_back({ byte, byte, 1 });
        }
        return;
    }
    std::size_t position = 0;
    while (position < bytes.size()) {
        out.push_back(codeSpace_.next(bytes, position));
    }
}

double GlyphFont::width(const FontCode& code) const
{
    if (!composite_) {
        return simple_->widthOf(code.code);
    }
    // Vertical text advances by the second number of /DW2, which is negative for downward
    // movement; the sign is turned so that -1000 gives an advance of 1000. The same 1000 serves
    // when the entry is absent.
    if (info_.vertical) {
        const auto dw2 = cosCast<CosArray>(composite_->descendantFont()->get("DW2"));
        const auto advance = dw2 && dw2->size() >= 2 ? numberOf(dw2->at(1)) : std::nullopt;
        return advance ? -*advance : 1000;
    }
    return composite_->widthOf(code.cid);
}

// Appends at least one character for each code and returns whether the text can be relied on.
// False does not mean that nothing was added: an unmapped code may still add the text the simple
// font suggests, or the replacement character.
bool GlyphFont::unicode(const FontCode& code, std::u32string& out) const
{
    std::string text;
    bool mapped = false;
    if (composite_) {
        // ToUnicode is keyed by the code, the text source of the font program by the CID. An entry
        // with empty text counts as not found.
        if (auto found = composite_->toUnicode().find(code.code); found && !found->empty()) {
            text = std::move(*found);
            mapped = true;
        } else if (auto fromProgram = cidText_ ? cidText_->textOf(code.cid) : std::nullopt) {
            text = std::move(*fromProgram);
            mapped = true;
        }
    } else {
        text = simple_->textFor(code.code);
        mapped = simple_->hasUnicodeMapping(code.code) || (asciiIsReliable_ && code.code >= 32 && code.code <= 126);
    }
    if (text.empty()) {
        // Handing out the code itself would put control characters and CIDs into the text; the
        // replacement character keeps one character for the glyph and matches no search.
        out.push_back(kReplacementCharacter);
        return false;
    }
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t c = nextCodePoint(text, position);
        // A form feed would read as a page break, a NUL end the text for C callers.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out.push_back(kReplacementCharacter);
            mapped = false;
        } else {
            out.push_back(c);
        }
    }
    return mapped;
}

} // namespace pdf::detail
