#!/usr/bin/python3
"""Time and size of the font subsetter against pyftsubset (fonttools), in the same run, on the same
programs and glyph sets (glyph ids kept by both: pyftsubset --retain-gids):

  ours:  sfnt_subset_bench FONT GIDS OUT
  peer:  pyftsubset FONT --gids=GIDS --retain-gids --notdef-outline --output-file=OUT

Each figure is the best of --runs whole-process runs. Sizes are given raw and deflated at zlib level 6
(what the font pass stores in the PDF). Every output of ours must pass ots-sanitize.

Usage: compare_sfnt_subset.py [--bench PATH] [--runs N]
"""
import os, shutil, subprocess, sys, tempfile, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import bench_and_runs, best_time  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
FONTS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
]
TEXTS = {
    "paragraph": "The quick brown fox jumps over the lazy dog. Åre, Ødegård, façade, naïve, élan — 2024!",
    "latin-1": "".join(chr(c) for c in range(0x20, 0x7F)) + "".join(chr(c) for c in range(0xA0, 0x100)),
}


def glyph_ids(font_path, text):
    from fontTools.ttLib import TTFont
    font = TTFont(font_path, lazy=True)
    cmap, order = font.getBestCmap(), font.getGlyphOrder()
    index = {name: i for i, name in enumerate(order)}
    return sorted({index[cmap[ord(c)]] for c in text if ord(c) in cmap})


def deflated(path):
    with open(path, "rb") as f:
        return len(zlib.compress(f.read(), 6))


def main():
    bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/font_subset/sfnt_subset_bench"), __doc__, runs=5)
    for tool in ("pyftsubset", "ots-sanitize"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing (scripts/install-deps)")
    totals = dict(ours=0, peer=0, ours_z=0, peer_z=0, t_ours=0.0, t_peer=0.0)
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'font':34} {'set':9} {'input':>8} {'ours':>8} {'pyft':>8} {'size':>6} {'deflated':>8} {'time':>6}")
        for font in FONTS:
            if not os.path.exists(font):
                print(f"missing {font}")
                continue
            for label, text in TEXTS.items():
                gids = ",".join(str(g) for g in glyph_ids(font, text))
                ours, peer = os.path.join(folder, "ours"), os.path.join(folder, "peer")
                t_ours = best_time([bench, font, gids, ours], runs)
                t_peer = best_time(["pyftsubset", font, "--gids=" + gids, "--retain-gids", "--notdef-outline",
                                    "--output-file=" + peer], runs)
                if subprocess.run(["ots-sanitize", ours, os.path.join(folder, "ots")], capture_output=True).returncode != 0:
                    sys.exit(f"our subset of {font} ({label}) fails ots-sanitize")
                size = {k: os.path.getsize(p) for k, p in (("ours", ours), ("peer", peer))}
                zipped = {k: deflated(p) for k, p in (("ours", ours), ("peer", peer))}
                if size["ours"] == os.path.getsize(font):
                    print(f"{os.path.basename(font)[:34]:34} {label:9} not subset by ours (kept whole)")
                    continue
                totals["ours"] += size["ours"]
                totals["peer"] += size["peer"]
                totals["ours_z"] += zipped["ours"]
                totals["peer_z"] += zipped["peer"]
                totals["t_ours"] += t_ours
                totals["t_peer"] += t_peer
                print(f"{os.path.basename(font)[:34]:34} {label:9} {os.path.getsize(font):8} {size['ours']:8} {size['peer']:8} "
                      f"{size['ours'] / size['peer']:6.2f} {zipped['ours'] / zipped['peer']:8.2f} {t_ours / t_peer:6.3f}")
    if totals["peer"]:
        print()
        print(f"size ours/pyftsubset over the set: {totals['ours'] / totals['peer']:.3f} raw, "
              f"{totals['ours_z'] / totals['peer_z']:.3f} deflated (goal <= 1.05); "
              f"time ours/pyftsubset {totals['t_ours'] / totals['t_peer']:.3f} (goal <= 0.2)")


if __name__ == "__main__":
    main()
