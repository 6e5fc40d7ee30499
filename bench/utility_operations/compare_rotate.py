#!/usr/bin/env python3
"""Rotation of every page of a 1,000-page file by the application against qpdf in the same run.

Input, made in a temporary folder: big.pdf, 1,000 pages, each a text line in a shared font and an
8 KB Flate image (bench_support.make_file).

Measured, whole processes, best of five runs (or --runs) (ratio = ours / peer; below 1 is faster):
  rotate 1,000 pages by 90   vs qpdf --rotate=+90 big.pdf out.pdf
Ours reads the source, turns the pages in a background worker and publishes the source followed by
one incremental update through a flushed partial file; qpdf rewrites the whole file. The program
counts the pages first (the reader knows them from its viewer); the idle line shows the process
with nothing to do. Goal: a time ratio of at most 0.5.

Usage: compare_rotate.py [--bench path/to/utility_operations_bench] [--runs N]
"""
import os, shutil, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_process, check, make_file, peak_launcher  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/utility_operations/utility_operations_bench"), __doc__, runs=5)
for tool in ("qpdf", "pdfinfo"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian packages qpdf and poppler-utils)")

with tempfile.TemporaryDirectory() as tmp:
    big = os.path.join(tmp, "big.pdf")
    make_file(big, 1000, 7)
    print(f"big.pdf: {os.path.getsize(big) / 1e6:.1f} MB")
    launcher = peak_launcher(tmp)
    out, peer_out = os.path.join(tmp, "out.pdf"), os.path.join(tmp, "peer.pdf")

    ours = best_process(launcher, [bench, "rotate", big, out, "90"], runs)
    check(out, 1000)
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "1000", out], capture_output=True, text=True, check=True).stdout
    if sum(1 for line in info.splitlines() if line.startswith("Page") and line.split()[-1] == "90") != 1000:
        sys.exit("not every page of the output is turned by 90")
    peer = best_process(launcher, ["qpdf", "--rotate=+90", big, peer_out], runs)
    check(peer_out, 1000)
    idle = best_process(launcher, [bench, "idle"], runs)

    print(f"{'measurement / peer':42} {'ours ms':>8} {'peer ms':>8} {'time ratio':>10} {'ours MB':>8} {'peer MB':>8} {'memory ratio':>12}")
    (time, peak), (peer_time, peer_peak) = ours, peer
    print(f"{'rotate 1000 pages / qpdf --rotate=+90':42} {time * 1000:8.1f} {peer_time * 1000:8.1f} {time / peer_time:10.3f} "
          f"{peak / 1e6:8.1f} {peer_peak / 1e6:8.1f} {peak / peer_peak:12.3f}")
    print(f"idle process: ours {idle[0] * 1000:.1f} ms, {idle[1] / 1e6:.1f} MB")
