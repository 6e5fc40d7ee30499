#!/usr/bin/env python3
"""A reader tab's page operations on a 500-page PDF, against qpdf on the same file in the same run:
- the reorder dialog: from the request until its 500 rows can be seen (the first ones painted),
  and scrolling the list from top to bottom a viewport at a time, each step painted; set beside a
  whole `qpdf --show-npages` process, the least any tool does before it can list the pages;
- rotating the current page (page 250) until the reloaded viewer shows that page again, painted
  from its finished render, against a whole `qpdf --rotate=+90:250 in out` process (which only
  writes the file: ours also reloads and paints the viewer).
Ratio = ours / peer; below 1 is faster. Figures are the best of several runs.

usage: compare_page_operations.py [--bench path/to/reader_page_operations_bench] [--runs N]"""
import os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time, make_file  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/reader_page_operations/reader_page_operations_bench"),
                             __doc__, runs=5)
if not shutil.which("qpdf"):
    sys.exit("qpdf missing (Debian package qpdf)")
ENV = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))


def values(argv, env):
    result = subprocess.run(argv, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"bench failed: {result.stderr.strip()}")
    return {k: float(v) for k, v in (line.split() for line in result.stdout.splitlines())}


with tempfile.TemporaryDirectory() as tmp:
    big = os.path.join(tmp, "big.pdf")
    make_file(big, 500, 3)
    print(f"big.pdf: 500 pages, {os.path.getsize(big) / 1e6:.1f} MB")
    env = dict(ENV, XDG_CACHE_HOME=tmp, XDG_DATA_HOME=tmp)
    r = values([bench, "reorder", str(runs), big], env)
    if int(r["reorder-rows"]) != 500:
        sys.exit("the dialog did not list 500 pages")
    count = best_time(["qpdf", "--show-npages", big], runs) * 1000
    t = values([bench, "rotate", str(runs), big, "250"], env)
    out = os.path.join(tmp, "peer.pdf")

    def qpdf_rotate():
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["qpdf", "--rotate=+90:250", big, out], check=True)

    best = None
    for _ in range(runs):
        start = time.perf_counter()
        qpdf_rotate()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    rotate_peer = best * 1000
    print(f"{'measurement / peer':55} {'ours ms':>8} {'peer ms':>8} {'ratio':>8}")
    print(f"{'reorder dialog open / qpdf --show-npages':55} {r['reorder-open-ms']:8.1f} {count:8.1f} "
          f"{r['reorder-open-ms'] / count:8.3f}")
    print(f"{'reorder list scrolled through / qpdf --show-npages':55} {r['reorder-scroll-ms']:8.1f} {count:8.1f} "
          f"{r['reorder-scroll-ms'] / count:8.3f}")
    print(f"{'rotate page 250, viewer shows it / qpdf --rotate':55} {t['rotate-page-ms']:8.1f} {rotate_peer:8.1f} "
          f"{t['rotate-page-ms'] / rotate_peer:8.3f}")
