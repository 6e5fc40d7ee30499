#!/usr/bin/env python3
"""The page count of a 2,000-page PDF as the page merge dialog shows it, against pdfinfo on the
same file in the same run.

Input, made in a temporary folder: big.pdf, 2,000 pages, each a text line in a shared font and an
8 KB Flate image (bench_support.make_file).

Measured (ratio = ours / peer; below 1 is faster):
  ours  the time from the dialog's opening until it shows the count (read in a worker through the
        page operations), best of --runs dialogs in one process; the process's start-up and the
        import into a fresh library are not counted, as the user does not wait for them here
  peer  a whole `pdfinfo big.pdf` process (which does little besides counting), best of --runs

Usage: compare_page_count.py [--bench path/to/page_merge_count_bench] [--runs N]
"""
import os, shutil, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time, make_file  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/library_merge/page_merge_count_bench"), __doc__, runs=5)
if not shutil.which("pdfinfo"):
    sys.exit("pdfinfo missing (Debian package poppler-utils)")

with tempfile.TemporaryDirectory() as tmp:
    big = os.path.join(tmp, "big.pdf")
    make_file(big, 2000, 7)
    print(f"big.pdf: 2000 pages, {os.path.getsize(big) / 1e6:.1f} MB")
    env = dict(os.environ, XDG_CACHE_HOME=tmp, XDG_DATA_HOME=tmp)
    result = subprocess.run([bench, big, str(runs)], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit(f"bench failed: {result.stderr.strip()}")
    ours_ms, shown = result.stdout.split()
    if int(shown) != 2000:
        sys.exit(f"the dialog showed {shown} pages")
    info = subprocess.run(["pdfinfo", big], capture_output=True, text=True, check=True).stdout
    if "Pages:           2000" not in info:
        sys.exit("pdfinfo does not count 2000 pages")
    peer = best_time(["pdfinfo", big], runs) * 1000
    ours = float(ours_ms)
    print(f"{'measurement / peer':45} {'ours ms':>8} {'peer ms':>8} {'ratio':>8}")
    print(f"{'page count in the dialog / pdfinfo':45} {ours:8.1f} {peer:8.1f} {ours / peer:8.3f}")
