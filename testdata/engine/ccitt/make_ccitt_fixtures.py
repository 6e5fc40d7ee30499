#!/usr/bin/env python3
"""Writes the CCITT fax fixtures: a known bitmap and its rows encoded by libtiff (tiffcp).

Run from anywhere: python3 make_ccitt_fixtures.py (needs tiffcp, Debian package libtiff-tools).
Outputs beside this script:
  bitmap.pbm        2000 x 64 pixels, rows padded to bytes, 1 = black
  g3_1d.bin         one-dimensional, an EOL before each row (K 0)
  g3_1d_noeol.bin   the same rows with the EOLs taken out
  g3_1d_fill.bin    one-dimensional, EOLs byte-aligned (K 0, EncodedByteAlign)
  g3_2d.bin         mixed one- and two-dimensional, EOL and tag bit before each row (K > 0)
  g4.bin            two-dimensional only, ending in the end-of-block EOL pair (K -1)
  fax1728_g3.bin    a 1728 x 8 bitmap of the default width, one-dimensional with EOLs
  fax1728.pbm       its bitmap
"""
import os, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def bitmap(width, height):
    """Shapes that reach every kind of code: long white and black runs (extended make-up codes
    included), single pixels, diagonals, rows starting black, a full black row."""
    rows = []
    for y in range(height):
        row = [0] * width
        for x in range(width):
            black = False
            if 100 <= x < 100 + 1900 * (y % 7 == 3):   # a run of 1900 black pixels every 7th row
                black = True
            if (x + y) % 37 == 0 or (x - 3 * y) % 101 == 0:
                black = True
            if 300 <= x < 340 and 10 <= y < 50:
                black = not ((x // 4 + y // 4) % 2)
            if x < y % 5:                                 # rows starting black
                black = True
            if y == 20:
                black = True
            if 1000 <= x < 1000 + (y * 53) % 700 and y % 3 == 1:
                black = True
            row[x] = 1 if black else 0
        rows.append(row)
    return rows


def packed(rows, width):
    out = bytearray()
    for row in rows:
        for start in range(0, width, 8):
            byte = 0
            for i in range(8):
                byte = (byte << 1) | (row[start + i] if start + i < width else 0)
            out.append(byte)
    return bytes(out)


def write_tiff(path, width, height, data):
    """An uncompressed bilevel TIFF, one strip, 0 = white (PhotometricInterpretation 0)."""
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, height), (279, 4, 1, len(data))]
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        out += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    out += struct.pack("<I", 0) + data
    open(path, "wb").write(out)


def strip_of(path):
    """The data of the only strip of a TIFF file."""
    raw = open(path, "rb").read()
    endian = "<" if raw[:2] == b"II" else ">"
    (ifd,) = struct.unpack(endian + "I", raw[4:8])
    (count,) = struct.unpack(endian + "H", raw[ifd:ifd + 2])
    fields = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack(endian + "HHI4s", raw[ifd + 2 + 12 * i: ifd + 14 + 12 * i])
        if n != 1:
            sys.exit(f"{path}: more than one strip")
        fields[tag] = struct.unpack(endian + ("H" if kind == 3 else "I"), value[:2 if kind == 3 else 4])[0]
    return raw[fields[273]: fields[273] + fields[279]]


def without_eols(data):
    """Takes out every EOL (eleven 0 bits and a 1) of data written without fill; no sequence of run
    codes holds more than ten 0 bits in a row, so the pattern is unambiguous."""
    text = "".join(f"{b:08b}" for b in data).replace("000000000001", "")
    text += "0" * (-len(text) % 8)
    return bytes(int(text[k:k + 8], 2) for k in range(0, len(text), 8))


def encode(width, height, bits, options, tmp):
    source = os.path.join(tmp, "plain.tif")
    target = os.path.join(tmp, "coded.tif")
    back = os.path.join(tmp, "back.tif")
    write_tiff(source, width, height, bits)
    subprocess.run(["tiffcp", "-c", options, "-r", str(height), source, target], check=True)
    subprocess.run(["tiffcp", "-c", "none", "-r", str(height), target, back], check=True)
    if strip_of(back) != bits:
        sys.exit(f"libtiff does not read back what it encoded with {options}")
    return strip_of(target)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        width, height = 2000, 64
        bits = packed(bitmap(width, height), width)
        open(os.path.join(HERE, "bitmap.pbm"), "wb").write(b"P4\n%d %d\n" % (width, height) + bits)
        g3 = encode(width, height, bits, "g3:1d", tmp)
        open(os.path.join(HERE, "g3_1d.bin"), "wb").write(g3)
        open(os.path.join(HERE, "g3_1d_noeol.bin"), "wb").write(without_eols(g3))
        open(os.path.join(HERE, "g3_1d_fill.bin"), "wb").write(encode(width, height, bits, "g3:1d:fill", tmp))
        open(os.path.join(HERE, "g3_2d.bin"), "wb").write(encode(width, height, bits, "g3:2d", tmp))
        open(os.path.join(HERE, "g4.bin"), "wb").write(encode(width, height, bits, "g4", tmp))

        fax = packed(bitmap(1728, 8), 1728)
        open(os.path.join(HERE, "fax1728.pbm"), "wb").write(b"P4\n1728 8\n" + fax)
        open(os.path.join(HERE, "fax1728_g3.bin"), "wb").write(encode(1728, 8, fax, "g3:1d", tmp))


if __name__ == "__main__":
    main()
