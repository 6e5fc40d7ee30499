#!/usr/bin/python3
"""Time and size of the CFF subsetter against pyftsubset (fonttools), in the same run, on the same
CFF programs and glyph sets (glyph ids kept by both: pyftsubset --retain-gids):

  ours:  cff_subset_bench FONT GIDS OUT            (the font's `CFF ` table in, the subset CFF out)
  peer:  pyftsubset FONT --gids=GIDS --retain-gids --notdef-outline --output-file=OUT

Each time is the best of --runs whole-process runs. Sizes compare the CFF programs: ours against
the `CFF ` table of pyftsubset's output, raw and deflated at zlib level 6 (what the font pass stores
in a PDF). Ours is wrapped back into the font and must pass ots-sanitize.

Usage: compare_cff_subset.py [--bench PATH] [--runs N]
"""
import os, shutil, struct, subprocess, sys, tempfile, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import bench_and_runs, best_time  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
FONTS = [
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf",
    "/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
]
TEXTS = {
    "paragraph": "The quick brown fox jumps over the lazy dog. Åre, Ødegård, façade, naïve, élan — 2024! "
                 "∑∫√≈≠≤≥αβγδ 東京都の天気は晴れです。我们今天去图书馆看书。",
    "latin-1": "".join(chr(c) for c in range(0x20, 0x7F)) + "".join(chr(c) for c in range(0xA0, 0x100)),
}


def glyph_ids(font_path, text):
    from fontTools.ttLib import TTFont
    font = TTFont(font_path, lazy=True, fontNumber=0)
    cmap, order = font.getBestCmap(), font.getGlyphOrder()
    index = {name: i for i, name in enumerate(order)}
    return sorted({0} | {index[cmap[ord(c)]] for c in text if ord(c) in cmap})


def tables(path):
    """Tag to bytes of an sfnt file (a collection's first member)."""
    data = open(path, "rb").read()
    base = struct.unpack(">I", data[12:16])[0] if data[:4] == b"ttcf" else 0
    count = struct.unpack(">H", data[base + 4:base + 6])[0]
    result = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[base + 12 + 16 * i:base + 28 + 16 * i])
        result[tag] = data[offset:offset + length]
    return data[base:base + 4], result


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF


def wrapped(version, font_tables):
    """An sfnt file of the tables, in tag order, four-byte aligned, with their checksums."""
    tags = sorted(t for t in font_tables if t != b"DSIG")
    n = len(tags)
    power = 1 << (n.bit_length() - 1)
    out = version + struct.pack(">HHHH", n, 16 * power, power.bit_length() - 1, 16 * n - 16 * power)
    offset, body = 12 + 16 * n, b""
    for tag in tags:
        data = font_tables[tag]
        out += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


def main():
    bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/font_subset/cff_subset_bench"), __doc__, runs=3)
    for tool in ("pyftsubset", "ots-sanitize"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing (scripts/install-deps)")
    totals = dict(ours=0, peer=0, ours_z=0, peer_z=0, t_ours=0.0, t_peer=0.0)
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'font':28} {'set':9} {'glyphs':>6} {'CFF in':>9} {'ours':>9} {'pyft':>8} {'size':>6} {'deflated':>8} "
              f"{'ours ms':>8} {'pyft ms':>8} {'time':>6}")
        for font in FONTS:
            if not os.path.exists(font):
                print(f"missing {font}")
                continue
            version, font_tables = tables(font)
            for label, text in TEXTS.items():
                gids = glyph_ids(font, text)
                listed = ",".join(str(g) for g in gids)
                ours, peer = os.path.join(folder, "ours.cff"), os.path.join(folder, "peer.otf")
                t_ours = best_time([bench, font, listed, ours], runs)
                t_peer = best_time(["pyftsubset", font, "--font-number=0", "--gids=" + listed, "--retain-gids",
                                    "--notdef-outline", "--output-file=" + peer], runs)
                ours_cff = open(ours, "rb").read()
                check = os.path.join(folder, "ours.otf")
                open(check, "wb").write(wrapped(version, {**font_tables, b"CFF ": ours_cff}))
                if subprocess.run(["ots-sanitize", check, os.path.join(folder, "ots")], capture_output=True).returncode:
                    sys.exit(f"our subset of {font} ({label}) fails ots-sanitize")
                peer_cff = tables(peer)[1][b"CFF "]
                size = dict(ours=len(ours_cff), peer=len(peer_cff))
                zipped = dict(ours=len(zlib.compress(ours_cff, 6)), peer=len(zlib.compress(peer_cff, 6)))
                for key in ("ours", "peer"):
                    totals[key] += size[key]
                    totals[key + "_z"] += zipped[key]
                totals["t_ours"] += t_ours
                totals["t_peer"] += t_peer
                print(f"{os.path.basename(font)[:28]:28} {label:9} {len(gids):6} {len(font_tables[b'CFF ']):9} "
                      f"{size['ours']:9} {size['peer']:8} {size['ours'] / size['peer']:6.2f} "
                      f"{zipped['ours'] / zipped['peer']:8.2f} {t_ours * 1000:8.1f} {t_peer * 1000:8.1f} {t_ours / t_peer:6.3f}")
    if totals["peer"]:
        print()
        print(f"CFF size ours/pyftsubset over the set: {totals['ours'] / totals['peer']:.3f} raw, "
              f"{totals['ours_z'] / totals['peer_z']:.3f} deflated (goal <= 1.05); "
              f"time ours/pyftsubset {totals['t_ours'] / totals['t_peer']:.3f} (goal <= 0.2)")


if __name__ == "__main__":
    main()
