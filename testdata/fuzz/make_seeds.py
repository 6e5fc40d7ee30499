#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets (one folder per target) from the engine's
fixtures and a few hand-written samples. Inputs found by fuzzing that once failed are kept beside
them by hand, named after what they showed; this script leaves those alone."""
import pathlib
import re
import struct
import subprocess
import zlib

here = pathlib.Path(__file__).resolve().parent
engine = here.parent / "engine"


def write(target, name, data):
    folder = here / target
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))


# Object syntax and content streams.
write("cos_parser_fuzz", "objects.txt",
      "1 0 obj\n<< /Type /Page /Kids [2 0 R 3 0 R] /N -12 /R 3.25 /S (a\\(b\\)\\n\\101) /H <48656c6c6f> "
      "/Nested [[[<< /A [1 2.5 -.5 +3] >>]]] /Null null /T true /F false >>\nendobj\n"
      "2 0 obj\n<< /Length 5 >>\nstream\nhello\nendstream\nendobj\n"
      "(unbalanced ( string) /Name#20with#23escapes 9223372036854775807 -9223372036854775808 1e5 %comment\n")
for content in sorted(engine.glob("*.content")):
    write("cos_parser_fuzz", content.name, content.read_bytes()[:4096])

# The security handler: /Encrypt dictionaries of the encrypted fixtures.
for pdf in sorted((engine / "crypto").glob("*.pdf")):
    match = re.search(rb"<<(?:(?!endobj).)*?/Filter /Standard(?:(?!endobj).)*?>>\s*endobj", pdf.read_bytes(), re.S)
    if match:
        write("standard_security_handler_fuzz", pdf.stem + ".txt", match.group(0)[: -len(b"endobj")].rstrip())

# Stream filters: the first byte picks the filter (0 Flate, 1 LZW, 2 AHx, 3 A85, 4 RunLength,
# 5 CCITT), the next three its parameters.
sample = b"ISO 32000 sample line\n" * 40 + bytes(range(256))
write("stream_filters_fuzz", "flate", bytes([0, 0, 3, 8]) + zlib.compress(sample))
write("stream_filters_fuzz", "flate_png", bytes([0, 12, 3, 8]) + (engine / "filters" / "flate_png12.bin").read_bytes()[:2048])
write("stream_filters_fuzz", "lzw", bytes([1, 0x80, 3, 8]) + (engine / "filters" / "lzw_early1.bin").read_bytes()[:2048])
write("stream_filters_fuzz", "asciihex", bytes([2, 0, 0, 0]) + sample.hex().encode()[:2048] + b">")
write("stream_filters_fuzz", "ascii85", bytes([3, 0, 0, 0]) + (engine / "filters" / "ascii85.bin").read_bytes()[:2048])
write("stream_filters_fuzz", "runlength", bytes([4, 0, 0, 0]) + (engine / "filters" / "runlength.bin").read_bytes()[:2048])
write("stream_filters_fuzz", "ccitt_g4", bytes([5, 0, 2, 0]) + (engine / "ccitt" / "g4.bin").read_bytes()[:2048])
write("stream_filters_fuzz", "ccitt_g3", bytes([5, 4, 1, 0]) + (engine / "ccitt" / "fax1728_g3.bin").read_bytes())

# Page content with a ToUnicode CMap after the first NUL.
cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def "
        "1 begincodespacerange <00> <FF> endcodespacerange "
        "2 beginbfchar <01> <0041> <02> <00660069> endbfchar "
        "1 beginbfrange <10> <20> <0061> endbfrange endcmap CMapName currentdict /CMap defineresource pop end end")
write("content_elements_fuzz", "fonts", "q 1 0 0 1 10 10 cm BT /F1 12 Tf (\\001\\002) Tj /F2 8 Tf [(\\000\\001) -250 (\\002)] TJ ET "
      "/X Do Q 0 0 m 10 10 l S\0" + cmap)
for content in sorted(engine.glob("*.content")):
    write("content_elements_fuzz", content.name, content.read_bytes()[:4096])

# Text page: page content, form content, an Encoding CMap and tint samples, split at NUL.
encoding = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Enc def "
            "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange <0000> <00FF> 1 endcidrange "
            "endcmap CMapName currentdict /CMap defineresource pop end end")
write("text_page_fuzz", "page", "q BT /F1 10 Tf 1 0 0 1 20 100 Tm <00010002> Tj T* /F2 9 Tf 2 Tr (\\001 A) ' ET "
      "/CS1 cs 0.5 scn /G gs 0 0 50 50 re W n /X Do Q BT /F2 5 Tf 3 Tz 2 Tc 1 Tw [(A) 120 (A)] TJ ET\0"
      "BT /F2 4 Tf (\\001) Tj ET /X Do /Y Do\0" + encoding + "\0" + "".join(chr(i) for i in range(12)))
write("text_page_fuzz", "gs_page.content", (engine / "gs_page.content").read_bytes()[:4096])

# The CMap readers alone: a ToUnicode CMap, an Encoding CMap, and one of mixed code lengths.
write("cmap_fuzz", "to_unicode", cmap)
write("cmap_fuzz", "encoding", encoding)
write("cmap_fuzz", "mixed", "3 begincodespacerange <00> <80> <8140> <9FFC> <A0000000> <A0FFFFFF> endcodespacerange "
      "2 begincidchar <41> 34 <8140> 633 endcidchar 1 begincidrange <8141> <817E> 634 endcidrange "
      "1 beginbfrange <0000> <FFFF> [<0041> <D835DC00>] endbfrange\x41\x81\x40\xa0\x01\x02\x03\xff")

# Images a user picks: a small PNG (palette, alpha through tRNS) and a JPEG header.
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b"".join(b"\0" + bytes([(x + y) % 4 for x in range(8)]) for y in range(4))
png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 4, 8, 3, 0, 0, 0))
       + png_chunk(b"PLTE", bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]))
       + png_chunk(b"tRNS", bytes([0, 128])) + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
write("image_decode_fuzz", "palette.png", png)
rgba = b"".join(b"\x01" + bytes([30, y * 60, 100, 200]) for y in range(3))
write("image_decode_fuzz", "rgba.png", b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 3, 8, 6, 0, 0, 0))
      + png_chunk(b"IDAT", zlib.compress(rgba)) + png_chunk(b"IEND", b""))
jpeg = (b"\xff\xd8\xff\xe0" + struct.pack(">H", 16) + b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0"
        + b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 4, 8, 3) + bytes([1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1])
        + b"\xff\xda" + struct.pack(">HB", 12, 3) + bytes([1, 0, 2, 0x11, 3, 0x11, 0, 63, 0]) + b"\0" * 16 + b"\xff\xd9")
write("image_decode_fuzz", "header.jpg", jpeg)

# Form field scripts: a script text and a field value, split at NUL.
for name, script, value in (
        ("number", 'AFNumber_Format(2, 0, 0, 0, "\u20ac", true);', "-1234.567"),
        ("percent", "AFPercent_Format(1, 1);", "0.256"),
        ("date", 'AFDate_FormatEx("dd/mm/yyyy HH:MM");', "29/02/2024 23:59"),
        ("time", "AFTime_Format(2);", "11:05 pm"),
        ("special", "AFSpecial_Format(3);", "555123456"),
        ("mask", 'AFSpecial_KeystrokeEx("(999) 999-9999");', "5551234567"),
        ("range", "AFRange_Validate(true, 0, true, 100);", "101"),
        ("calculate", 'AFSimple_Calculate("SUM", new Array ("a", "b.c"));', "3")):
    write("field_scripts_fuzz", name, (script + "\0" + value).encode("utf-8"))

# The CFF subsetter: a small CID-keyed program (its name-keyed seeds are installed OpenType
# files). Offsets in five-byte numbers, so the Top DICT's size is known before the layout.
def cff_index(items):
    if not items:
        return b"\0\0"
    offsets = [1]
    for item in items:
        offsets.append(offsets[-1] + len(item))
    return struct.pack(">HB", len(items), 2) + b"".join(struct.pack(">H", o) for o in offsets) + b"".join(items)


def cff_long(value):
    return b"\x1d" + struct.pack(">i", value)


ros = b"\xf8\x1b\xf8\x1c\x8b\x0c\x1e"  # Adobe Identity 0
glyphs = [b"\x8b\x8b\x15\x0e", b"\x8b\xef\x15\xa0\x8b\x06\x0e", b"\x8b\x8b\x15\x8c\x0a\x0e", b"\x0e",
          b"\x8b\x8b\x15\x8b\xa0\x07\x0e"]
head = struct.pack(">BBBB", 1, 0, 4, 1) + cff_index([b"Fx"])
top_size = len(ros) + 4 * 5 + 1 + 1 + 2 + 2
strings = cff_index([b"Adobe", b"Identity"]) + cff_index([b"\x0b"])
charset_at = len(head) + len(cff_index([b"\0" * top_size])) + len(strings)
charset = struct.pack(">BHH", 2, 1, len(glyphs) - 2)
fd_select_at = charset_at + len(charset)
fd_select = struct.pack(">BHHBH", 3, 1, 0, 0, len(glyphs))
char_strings_at = fd_select_at + len(fd_select)
char_strings = cff_index(glyphs)
fd_array_at = char_strings_at + len(char_strings)
private_at = fd_array_at + len(cff_index([b"\x8f" + cff_long(0) + b"\x12"]))
fd_array = cff_index([b"\x8f" + cff_long(private_at) + b"\x12"])
private = b"\x8b\x15\x8f\x13"  # nominalWidthX 0, Subrs right after it
top = (ros + cff_long(charset_at) + b"\x0f" + cff_long(char_strings_at) + b"\x11"
       + cff_long(fd_array_at) + b"\x0c\x24" + cff_long(fd_select_at) + b"\x0c\x25")
assert len(top) == top_size
write("cff_subsetter_fuzz", "cid_keyed.cff",
      head + cff_index([top]) + strings + charset + fd_select + char_strings + fd_array + private + cff_index([b"\x0b"]))

# The font subsetter's sfnt side: small TrueType programs with simple and composite glyphs (nested,
# with word arguments and each transform), in both location formats, one with an OS/2 table.
def sfnt(tables):
    tables = sorted(tables.items())
    out = struct.pack(">IHHHH", 0x00010000, len(tables), 0, 0, 0)
    offset = 12 + 16 * len(tables)
    body = b""
    for tag, data in tables:
        out += tag + struct.pack(">III", 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


def component(flags, glyph):
    extra = (4 if flags & 1 else 2) + (2 if flags & 8 else 0) + (4 if flags & 0x40 else 0) + (8 if flags & 0x80 else 0)
    return struct.pack(">HH", flags, glyph) + b"\x07" * extra


glyphs = [struct.pack(">h4h", 1, 0, 0, 100, 100) + b"\x00\x02\x00\x00\x01\x01",
          struct.pack(">h4h", 1, 0, 0, 50, 50) + b"\x00\x01\x00\x00\x01",
          struct.pack(">h4h", -1, 0, 0, 50, 50) + component(0x0002, 1),
          struct.pack(">h4h", -1, 0, 0, 99, 99) + component(0x0023, 2) + component(0x0028, 4) + component(0x0062, 1)
          + component(0x0082, 0),
          struct.pack(">h4h", 2, 0, 0, 10, 10) + b"\x00\x01\x00\x03\x00\x00\x01\x01\x01\x01",
          b"",
          struct.pack(">h4h", 1, 0, 0, 70, 70) + b"\x00\x03\x00\x00\x01\x01\x01\x01" * 3]
for long_loca in (False, True):
    glyf = b""
    loca = b""
    for glyph in glyphs + [None]:
        loca += struct.pack(">I", len(glyf)) if long_loca else struct.pack(">H", len(glyf) // 2)
        if glyph is not None:
            glyf += glyph + b"\0" * (len(glyph) % 2)
    head = bytearray(54)
    head[51] = int(long_loca)
    tables = {b"head": bytes(head), b"maxp": struct.pack(">IH", 0x5000, len(glyphs)), b"glyf": glyf, b"loca": loca,
              b"DSIG": b"\0\0\0\1\0\0\0\0"}
    if long_loca:
        tables[b"OS/2"] = struct.pack(">HhHH", 4, 500, 400, 0x0008) + bytes(70)
    write("sfnt_subset_fuzz", "composites_long_loca.ttf" if long_loca else "composites_short_loca.ttf", sfnt(tables))


# The conversions: small PDFs of text for Word and Excel (a table of words and numbers in two
# faces and colours, a squeezed run, text in a plain and in a triangular clip, a turned page).
def classic_pdf(objects):
    out = b"%PDF-1.7\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body.encode("latin-1") + b"\nendobj\n"
    table = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    return out + f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{table}\n%%EOF\n".encode()


def content_stream(data):
    return f"<< /Length {len(data)} >>\nstream\n{data}\nendstream"


fonts = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> " \
        "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >> >>"
cells = "".join(f"1 0 0 1 {30 + 90 * column} {170 - 20 * row} Tm ({text}) Tj "
                for row, line in enumerate([["Item", "Qty", "Price"], ["Pen", "3", "1,50"], ["Ink", "12", "0.75"],
                                            ["Pad", "-4", "10"]])
                for column, text in enumerate(line))
write("pdf_to_docx_fuzz", "table.pdf", classic_pdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources {fonts} /Contents 4 0 R >>",
    content_stream(f"BT /F2 10 Tf 0 0 1 rg {cells}ET BT /F1 8 Tf 90 Tz 1 0 0 1 30 60 Tm (Total: 17) Tj ET")]))
write("pdf_to_docx_fuzz", "clips.pdf", classic_pdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
    f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources {fonts} /Contents 4 0 R >>",
    content_stream("q 2 0 0 2 0 0 cm 5 5 80 30 re W n BT /F1 9 Tf 10 20 Td (inside) Tj ET Q "
                   "q 100 10 m 190 10 l 145 90 l h W n BT /F2 9 Tf 120 30 Td (triangle) Tj ET Q"),
    f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Rotate 90 /Resources {fonts} /Contents 6 0 R >>",
    content_stream("BT /F1 12 Tf 10 100 Td (turned) Tj ET")]))


# Pictures into a PDF: a TIFF of two pages (RGB, then grey turned by its orientation tag), and
# a JPEG whose EXIF orientation turns it (cjpeg of libjpeg-turbo-progs makes the picture).
def tiff(pages):
    out = bytearray(b"II*\0\0\0\0\0")
    link = 4
    for width, height, samples, orientation in pages:
        data_at = len(out)
        pixels = bytes((i * 37) % 256 for i in range(width * height * samples))
        out += pixels + b"\0" * (len(pixels) % 2)
        bits_at = len(out)
        out += struct.pack("<HHH", 8, 8, 8)
        entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, samples, 8 if samples == 1 else bits_at),
                   (259, 3, 1, 1), (262, 3, 1, 2 if samples == 3 else 1), (273, 4, 1, data_at),
                   (274, 3, 1, orientation), (277, 3, 1, samples), (278, 3, 1, height), (279, 4, 1, len(pixels))]
        struct.pack_into("<I", out, link, len(out))
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 and count == 1
                                                             else struct.pack("<I", value))
        link = len(out)
        out += b"\0\0\0\0"
    return bytes(out)


write("images_to_pdf_fuzz", "two_pages.tif", tiff([(4, 2, 3, 1), (3, 5, 1, 6)]))
ppm = b"P6\n6 4\n255\n" + bytes((i * 53) % 256 for i in range(6 * 4 * 3))
plain_jpeg = subprocess.run(["cjpeg", "-quality", "30"], input=ppm, capture_output=True, check=True).stdout
exif = b"Exif\0\0" + b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 274, 3, 1, 6, 0) + b"\0\0\0\0"
write("images_to_pdf_fuzz", "turned.jpg", plain_jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + plain_jpeg[2:])
