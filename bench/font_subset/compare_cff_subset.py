#!/usr/bin/python3
"""Time and size of the CFF subsetter against pyftsubset (fonttools), in the same run, on the same
CFF programs and glyph sets:

  ours:  cff_subset_bench FONT GIDS OUT            (the font's `CFF ` table in, the subset CFF out)
  peers: pyftsubset by default and told to keep glyph ids and glyphs as ours does (subset_peers.py)

Each time is the best of --runs whole-process runs. Sizes compare the CFF programs: ours against
the `CFF ` table of pyftsubset's output, raw and deflated at zlib level 6 (what the font pass stores
in a PDF). Ours is wrapped back into the font and must pass ots-sanitize. pyftsubset drops the
subroutines no kept glyph calls, and ours keeps them all, so the bytes of each program are also split
into its subroutine INDEXes, its CharStrings INDEX and the rest, and compared without the subroutines.

Usage: compare_cff_subset.py [--bench PATH] [--runs N]
"""
import collections, os, shutil, struct, subprocess, sys, tempfile, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import bench_and_runs, best_time  # noqa: E402
from subset_peers import cff_parts, tables, timed_peers  # noqa: E402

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
    totals = collections.Counter()
    parts = []
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'font':26} {'set':9} {'glyphs':>6} {'CFF in':>8} {'ours':>8} {'default':>7} {'same':>7}  "
              f"ours/default size defl time  ours/same size defl time  ours ms")
        for font in FONTS:
            if not os.path.exists(font):
                print(f"missing {font}")
                continue
            version, font_tables = tables(font)
            for label, text in TEXTS.items():
                gids = glyph_ids(font, text)
                ours, peer_out = os.path.join(folder, "ours.cff"), os.path.join(folder, "peer.otf")
                t = {"ours": best_time([bench, font, ",".join(map(str, gids)), ours], runs)}
                cff = {"ours": open(ours, "rb").read()}
                check = os.path.join(folder, "ours.otf")
                open(check, "wb").write(wrapped(version, {**font_tables, b"CFF ": cff["ours"]}))
                if subprocess.run(["ots-sanitize", check, os.path.join(folder, "ots")], capture_output=True).returncode:
                    sys.exit(f"our subset of {font} ({label}) fails ots-sanitize")
                for peer, elapsed in timed_peers(font, gids, peer_out, runs):
                    t[peer] = elapsed
                    cff[peer] = tables(peer_out)[1][b"CFF "]
                split = {key: cff_parts(data) for key, data in cff.items()}
                parts.append((font, label, split))
                for key, data in cff.items():
                    totals[key] += len(data)
                    totals[key + "_z"] += len(zlib.compress(data, 6))
                    totals[key + "_subrs"] += split[key]["subrs"]
                    totals["t_" + key] += t[key]
                size = {key: len(data) for key, data in cff.items()}
                zipped = {key: len(zlib.compress(data, 6)) for key, data in cff.items()}
                print(f"{os.path.basename(font)[:26]:26} {label:9} {len(gids):6} {len(font_tables[b'CFF ']):8} "
                      f"{size['ours']:8} {size['default']:7} {size['same']:7}  " + "  ".join(
                          f"{'':12} {size['ours'] / size[p]:5.2f} {zipped['ours'] / zipped[p]:4.2f} {t['ours'] / t[p]:5.3f}"
                          for p in ("default", "same")) + f"  {t['ours'] * 1000:7.1f}")
    if not totals["ours"]:
        return
    print()
    print("bytes in subroutine INDEXes / CharStrings INDEX / the rest:")
    print(f"{'font':26} {'set':9} {'ours':>26} {'default':>26} {'same':>26}")
    for font, label, split in parts:
        print(f"{os.path.basename(font)[:26]:26} {label:9} " + " ".join(
            f"{split[k]['subrs']:9} {split[k]['charstrings']:8} {split[k]['rest']:7}" for k in ("ours", "default", "same")))
    print()
    for peer in ("default", "same"):
        print(f"CFF ours/pyftsubset {peer} over the set: {totals['ours'] / totals[peer]:.3f} raw, "
              f"{totals['ours_z'] / totals[peer + '_z']:.3f} deflated, time {totals['t_ours'] / totals['t_' + peer]:.3f}; "
              f"outside the subroutine INDEXes {(totals['ours'] - totals['ours_subrs']) / (totals[peer] - totals[peer + '_subrs']):.3f}"
              + (" (goal: size <= 1.05, time <= 0.2)" if peer == "default" else ""))


if __name__ == "__main__":
    main()
