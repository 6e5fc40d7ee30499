#!/usr/bin/python3
"""Time and size of the font subsetter against pyftsubset (fonttools), in the same run, on the same
programs and glyph sets:

  ours:  sfnt_subset_bench FONT GIDS OUT
  peers: pyftsubset by default and told to keep glyph ids and tables as ours does (subset_peers.py)

Each figure is the best of --runs whole-process runs. Sizes are given raw and deflated at zlib level 6
(what the font pass stores in the PDF). Every output of ours must pass ots-sanitize. After the totals,
the bytes per table of ours and of the same-method peer over the set, where they differ.

Usage: compare_sfnt_subset.py [--bench PATH] [--runs N]
"""
import collections, os, shutil, subprocess, sys, tempfile, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import bench_and_runs, best_time  # noqa: E402
from subset_peers import tables, timed_peers  # noqa: E402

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


def ratios(totals, peer):
    return (f"{totals['ours'] / totals[peer]:.3f} raw, {totals['ours_z'] / totals[peer + '_z']:.3f} deflated, "
            f"time {totals['t_ours'] / totals['t_' + peer]:.3f}")


def main():
    bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/font_subset/sfnt_subset_bench"), __doc__, runs=5)
    for tool in ("pyftsubset", "ots-sanitize"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing (scripts/install-deps)")
    totals = collections.Counter()
    per_table = collections.defaultdict(collections.Counter)
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'font':30} {'set':9} {'input':>8} {'ours':>7} {'default':>7} {'same':>7}  "
              f"ours/default size defl time   ours/same size defl time")
        for font in FONTS:
            if not os.path.exists(font):
                print(f"missing {font}")
                continue
            for label, text in TEXTS.items():
                gids = glyph_ids(font, text)
                ours, peer_out = os.path.join(folder, "ours"), os.path.join(folder, "peer")
                t = {"ours": best_time([bench, font, ",".join(map(str, gids)), ours], runs)}
                if subprocess.run(["ots-sanitize", ours, os.path.join(folder, "ots")], capture_output=True).returncode != 0:
                    sys.exit(f"our subset of {font} ({label}) fails ots-sanitize")
                if os.path.getsize(ours) == os.path.getsize(font):
                    print(f"{os.path.basename(font)[:30]:30} {label:9} not subset by ours (kept whole)")
                    continue
                size, zipped = {"ours": os.path.getsize(ours)}, {"ours": deflated(ours)}
                for peer, elapsed in timed_peers(font, gids, peer_out, runs):
                    t[peer] = elapsed
                    size[peer], zipped[peer] = os.path.getsize(peer_out), deflated(peer_out)
                    if peer == "same":
                        for tag, data in tables(peer_out)[1].items():
                            per_table[tag]["same"] += len(data)
                for tag, data in tables(ours)[1].items():
                    per_table[tag]["ours"] += len(data)
                for key in size:
                    totals[key] += size[key]
                    totals[key + "_z"] += zipped[key]
                    totals["t_" + key] += t[key]
                print(f"{os.path.basename(font)[:30]:30} {label:9} {os.path.getsize(font):8} {size['ours']:7} "
                      f"{size['default']:7} {size['same']:7}  " + "   ".join(
                          f"{'':9}{size['ours'] / size[p]:5.2f} {zipped['ours'] / zipped[p]:4.2f} {t['ours'] / t[p]:5.3f}"
                          for p in ("default", "same")))
    if totals["default"]:
        print()
        print(f"ours/pyftsubset default over the set:     {ratios(totals, 'default')} (goal: size <= 1.05, time <= 0.2)")
        print(f"ours/pyftsubset same method over the set: {ratios(totals, 'same')}")
        print("bytes per table over the set where ours and the same-method peer differ (ours - same):")
        for tag in sorted(per_table):
            counts = per_table[tag]
            if counts["ours"] != counts["same"]:
                print(f"  {tag.decode():4} {counts['ours']:9} {counts['same']:9} {counts['ours'] - counts['same']:+9}")


if __name__ == "__main__":
    main()
