#!/usr/bin/env python3
"""The reader window with tabs, against pdftoppm on the same files in the same run:
- a new tab on a 500-page PDF (three manuals joined) in a window already showing another PDF,
  from the request until its first page is painted from its finished render, against a whole
  pdftoppm -f 1 -l 1 -r 96 process on that file (ratio = ours / pdftoppm, below 1: faster);
- switching among eight tabs of 500-page PDFs, each switch until the selected tab's pages on
  screen are painted (set beside pdftoppm's one page as well);
- resident memory with one tab and with eight, per hidden tab, and the render caches they keep.
Figures are the best of several runs (a busy machine only slows runs down).

usage: compare_reader.py [--bench path/to/reader_window_bench] [--runs N]"""
import os, shutil, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time, make_file, manuals_document  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/reader/reader_window_bench"), __doc__, runs=5)
for tool, package in (("pdftoppm", "poppler-utils"), ("qpdf", "qpdf")):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian package {package})")
# Without a display a Qt program ends at once: our processes run on the offscreen platform.
ENV = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))


def values(argv):
    result = subprocess.run(argv, env=ENV, capture_output=True, text=True, check=True)
    return {k: float(v) for k, v in (line.split() for line in result.stdout.splitlines())}


def main():
    with tempfile.TemporaryDirectory() as tmp:
        long = manuals_document(tmp, 500)
        tabs = []
        for seed in range(1, 9):
            tabs.append(os.path.join(tmp, f"tab-{seed}.pdf"))
            make_file(tabs[-1], 500, seed)
        print(f"{os.path.basename(long)}: {os.path.getsize(long) / 2**20:.1f} MiB; eight tabs of 500 pages, "
              f"{os.path.getsize(tabs[0]) / 2**20:.1f} MiB each")

        peer = lambda path: ["pdftoppm", "-r", "96", "-f", "1", "-l", "1", path, os.path.join(tmp, "peer")]
        ours = values([bench, "newtab", str(runs), tabs[0], long])["new-tab-ms"]
        theirs = best_time(peer(long), runs) * 1000
        print(f"new tab, 500-page PDF, first page painted: ours {ours:7.1f} ms  pdftoppm -r 96 {theirs:7.1f} ms  "
              f"ratio {ours / theirs:5.2f}")

        page_ms = best_time(peer(tabs[0]), runs) * 1000
        t = values([bench, "tabs", str(runs), *tabs])
        print(f"switching among 8 tabs ({int(t['switches'])} switches): median {t['switch-median-ms']:.2f} ms, "
              f"max {t['switch-max-ms']:.2f} ms (median {t['switch-median-ms'] / page_ms:.3f} of pdftoppm's "
              f"{page_ms:.1f} ms for page 1 of a tab's file)")
        print(f"memory: {t['rss-one-tab-mib']:.0f} MiB resident with one tab, {t['rss-all-tabs-mib']:.0f} MiB with eight: "
              f"{t['hidden-tab-mib']:.1f} MiB per hidden tab, of which {t['hidden-cache-mib-per-tab']:.1f} MiB its pages in the "
              f"shared render cache (budget {t['cache-budget-mib']:.0f} MiB for all tabs); "
              f"peak {t['peak-rss-mib']:.0f} MiB")


if __name__ == "__main__":
    main()
