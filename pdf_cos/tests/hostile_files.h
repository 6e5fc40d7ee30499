#pragma once

// Small files that cost a reader far more than their size: each stands for one way a file has taken
// seconds of CPU or gigabytes of memory. The tests open them with small counts; the engine's bench
// writes them at full size and times the engine and the peer tools on them.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_pdf_builder.h"

namespace pdf::testing::hostile {

inline std::string deflated(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
        static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

inline std::string flateStream(const std::string& dictionary, const std::string& data)
{
    const std::string packed = deflated(data);
    return "<< " + dictionary + " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed
        + "\nendstream";
}

inline std::string references(const std::vector<int>& numbers)
{
    std::string text = "[";
    for (const int number : numbers) {
        text += std::to_string(number) + " 0 R ";
    }
    return text + "]";
}

// Objects 1 (catalogue, with `catalogEntries`), 2 (Pages) and 3 (the one page, with `pageEntries`),
// then whatever `more` adds, under a classic table.
inline std::string onePageFile(const std::string& catalogEntries, const std::string& pageEntries,
    const std::function<void(TestPdfBuilder&)>& more = {})
{
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>");
    file.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    file.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageEntries + " >>");
    if (more) {
        more(file);
    }
    return file.table("<< /Root 1 0 R >>").text();
}

// /Fields lists field 10 `listings` times; its `kids` kids (20, 21, ...) are named fields with
// their widgets merged, all on the page. Read once per listing, it would be listings × kids fields.
inline std::string repeatedField(int listings, int kids)
{
    std::vector<int> kidNumbers;
    for (int k = 0; k < kids; ++k) {
        kidNumbers.push_back(20 + k);
    }
    return onePageFile("/AcroForm 5 0 R", "/Annots " + references(kidNumbers), [&](TestPdfBuilder& file) {
        file.object(5, "<< /Fields " + references(std::vector<int>(static_cast<std::size_t>(listings), 10)) + " >>");
        file.object(10, "<< /T (f) /FT /Tx /Kids " + references(kidNumbers) + " >>");
        for (const int number : kidNumbers) {
            file.object(number, "<< /T (k" + std::to_string(number) + ") /Parent 10 0 R /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
        }
    });
}

// A chain of `depth` fields (10, 11, ...) whose /T is one shared string of `nameBytes` bytes
// (object 6), each the only kid of the one before. With `orphans`, the chain is left out of /Fields
// and `widgets` widgets on the page hang from its last field, so each names itself by walking up.
inline std::string sharedNameChain(int depth, std::size_t nameBytes, bool orphans = false, int widgets = 1)
{
    std::vector<int> widgetNumbers;
    for (int w = 0; w < widgets; ++w) {
        widgetNumbers.push_back(10 + depth + w);
    }
    return onePageFile("/AcroForm 5 0 R", "/Annots " + references(widgetNumbers), [&](TestPdfBuilder& file) {
        file.object(5, orphans ? "<< /Fields [] >>" : "<< /Fields [10 0 R] >>");
        file.object(6, "(" + std::string(nameBytes, 'n') + ")");
        for (int level = 0; level < depth; ++level) {
            const int number = 10 + level;
            const std::string parent = level > 0 ? "/Parent " + std::to_string(number - 1) + " 0 R " : "";
            const std::string kids = level + 1 < depth ? references({ number + 1 }) : references(widgetNumbers);
            file.object(number, "<< /T 6 0 R " + parent + "/FT /Tx /Kids " + kids + " >>");
        }
        for (const int number : widgetNumbers) {
            file.object(number, "<< /Parent " + std::to_string(9 + depth) + " 0 R /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
        }
    });
}

// The page's content is `decodedBytes` spaces behind Flate, and an attachment (object 8) is
// `attachmentBytes` zeros behind Flate: a thousandth of their size on disk.
inline std::string flateBombs(std::size_t decodedBytes, std::size_t attachmentBytes)
{
    return onePageFile("/Names << /EmbeddedFiles << /Names [(zeros.bin) 7 0 R] >> >>", "/Contents 4 0 R",
        [&](TestPdfBuilder& file) {
            file.object(4, flateStream("", std::string(decodedBytes, ' ')));
            file.object(7, "<< /Type /Filespec /F (zeros.bin) /EF << /F 8 0 R >> >>");
            file.object(8, flateStream("/Type /EmbeddedFile", std::string(attachmentBytes, '\0')));
        });
}

// One page whose content is `operations` path operators that build one path and never paint it,
// behind Flate.
inline std::string longPathContent(std::size_t operations)
{
    std::string content = "0 0 m\n";
    for (std::size_t i = 1; i < operations; ++i) {
        content += (i % 2 == 0) ? "1 2 l\n" : "3 4 l\n";
    }
    return onePageFile("", "/Contents 4 0 R", [&](TestPdfBuilder& file) { file.object(4, flateStream("", content)); });
}

// One page whose content is `count` q operators, each followed by a rectangle filled, behind Flate.
inline std::string manySavedStates(std::size_t count)
{
    std::string content;
    for (std::size_t i = 0; i < count; ++i) {
        content += "q 1 0 0 1 1 1 cm\n";
    }
    content += "0 0 10 10 re f\n";
    return onePageFile("", "/Contents 4 0 R", [&](TestPdfBuilder& file) { file.object(4, flateStream("", content)); });
}

// A catalogue, then a cross-reference stream whose `rows` rows all say "in use at offset 0", or with
// `compressed` "member 0 of object stream 1" (which is no stream).
inline std::string xrefRowFlood(std::size_t rows, bool compressed)
{
    std::string data;
    for (std::size_t i = 0; i < rows; ++i) {
        data += compressed ? std::string("\x02\x01\x00", 3) : std::string("\x01\x00\x00", 3);
    }
    // Rows 1 and 2 are the catalogue and the page tree, which the file does hold.
    std::string text = "%PDF-1.7\n";
    const std::size_t catalog = text.size();
    text += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    const std::size_t pages = text.size();
    text += "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
    const std::size_t start = text.size();
    const std::string head = std::string("\x00\x00\x00", 3) + "\x01" + field(catalog, 1) + std::string(1, '\0') + "\x01"
        + field(pages, 1) + std::string(1, '\0');
    const std::string packed = deflated(head + data);
    text += "3 0 obj << /Type /XRef /W [1 1 1] /Size " + std::to_string(rows + 3) + " /Root 1 0 R /Filter /FlateDecode /Length "
        + std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
    return text + "startxref\n" + std::to_string(start) + "\n%%EOF\n";
}

// A catalogue, then objects 2, 3, ... each opening one more literal string inside the last, all
// closed at the end: a damaged file, read by the recovery scan, in which each object's string runs
// to the end of all the others.
inline std::string nestedStrings(int depth)
{
    std::string text = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n";
    for (int i = 2; i < depth + 2; ++i) {
        text += std::to_string(i) + " 0 obj (";
    }
    text += std::string(static_cast<std::size_t>(depth), ')');
    return text + "\nendobj\n%%EOF\n";
}

// Objects 10 and 11 are object streams of `padding` bytes each; odd members 21, 23, ... live in 10,
// even ones 20, 22, ... in 11. Opened through recovery, which finds the members.
inline std::string alternatingObjectStreams(std::size_t padding, int members)
{
    std::string text = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n";
    for (const int stream : { 10, 11 }) {
        std::string pairs;
        std::string bodies;
        for (int k = 0; k < members; ++k) {
            const int number = 20 + 2 * k + (stream == 10 ? 1 : 0);
            pairs += std::to_string(number) + " " + std::to_string(bodies.size()) + " ";
            bodies += "(member " + std::to_string(number) + ") ";
        }
        const std::string data = pairs + bodies + std::string(padding, ' ');
        text += std::to_string(stream) + " 0 obj "
            + flateStream("/Type /ObjStm /N " + std::to_string(members) + " /First " + std::to_string(pairs.size()), data) + "\nendobj\n";
    }
    return text + "trailer << /Root 1 0 R >>\n";
}

// One page, and an outline of `items` items in one chain (objects 100, 101, ...).
inline std::string longOutline(int items)
{
    return onePageFile("/Outlines 5 0 R", "", [&](TestPdfBuilder& file) {
        file.object(5, "<< /Type /Outlines /First 100 0 R /Last " + std::to_string(99 + items) + " 0 R /Count " + std::to_string(items) + " >>");
        for (int i = 0; i < items; ++i) {
            const int number = 100 + i;
            std::string links = "/Parent 5 0 R";
            links += i > 0 ? " /Prev " + std::to_string(number - 1) + " 0 R" : "";
            links += i + 1 < items ? " /Next " + std::to_string(number + 1) + " 0 R" : "";
            file.object(number, "<< /Title (item " + std::to_string(i) + ") " + links + " /Dest [3 0 R /Fit] >>");
        }
    });
}

// Every fixture at the size that cost seconds or gigabytes, by file name, for the bench.
inline std::vector<std::pair<std::string, std::function<std::string()>>> fullSizeFiles()
{
    return {
        { "repeated_field.pdf", [] { return repeatedField(3000, 3000); } },
        { "shared_name_chain.pdf", [] { return sharedNameChain(200, 65536); } },
        { "shared_name_orphans.pdf", [] { return sharedNameChain(1000, 2048, true, 1000); } },
        { "flate_bombs.pdf", [] { return flateBombs(std::size_t { 255 } << 20, std::size_t { 200 } << 20); } },
        { "long_path_content.pdf", [] { return longPathContent(5'000'000); } },
        { "many_saved_states.pdf", [] { return manySavedStates(1'000'000); } },
        { "xref_rows_at_zero.pdf", [] { return xrefRowFlood(5'000'000, false); } },
        { "xref_compressed_rows.pdf", [] { return xrefRowFlood(5'000'000, true); } },
        { "nested_strings.pdf", [] { return nestedStrings(30000); } },
        { "alternating_object_streams.pdf", [] { return alternatingObjectStreams(std::size_t { 48 } << 20, 2000); } },
        { "long_outline.pdf", [] { return longOutline(200000); } },
    };
}

} // namespace pdf::testing::hostile
