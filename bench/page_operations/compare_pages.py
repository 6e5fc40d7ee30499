#!/usr/bin/env python3
"""Page operations of the application against qpdf and poppler on the same files in the same run.

Inputs, made in a temporary folder:
  part01.pdf … part20.pdf  50 pages each: a text line in a shared font and an 8 KB Flate image per page
  big.pdf                  1,000 pages of the same kind

Measured, whole processes, best of five runs (or --runs) (ratio = ours / peer; below 1 is faster or smaller):
  the 20 parts merged          vs qpdf --empty --pages part01.pdf … part20.pdf -- out.pdf, and pdfunite
  100 of the 1,000 pages       vs qpdf --empty --pages big.pdf 1,11,…,991 -- out.pdf, and pdfseparate
                                  of 100 pages (one file per page: the nearest job poppler offers)
Ours reads the sources, works in a background worker, reopens the result to count its pages and
publishes it through a flushed partial file. Peak memory is the maximum resident size of the process.
Ours is built from the service's sources with only what they link (the engine, QtCore, QCoro),
as a program made for the operation would be. A second table sets what the work adds above each
program's idle process (ours: the same binary doing nothing; qpdf: `qpdf --version`).

Usage: compare_pages.py [--bench path/to/page_operations_bench] [--runs N]
"""
import os, shutil, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_process, check, merge_inputs, peak_launcher  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/page_operations/page_operations_bench"), __doc__, runs=5)
for tool in ("qpdf", "pdfunite", "pdfseparate"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian packages qpdf and poppler-utils)")

with tempfile.TemporaryDirectory() as tmp:
    parts, big = merge_inputs(tmp, 50, 1000)
    launcher = peak_launcher(tmp)
    out, peer_out = os.path.join(tmp, "out.pdf"), os.path.join(tmp, "peer.pdf")
    chosen = list(range(0, 1000, 10))

    rows = []
    ours = best_process(launcher, [bench, "merge", out] + parts, runs)
    check(out, 1000)
    rows.append(("merge 20 x 50 pages / qpdf --empty --pages", ours,
                 best_process(launcher, ["qpdf", "--empty", "--pages"] + parts + ["--", peer_out], runs)))
    rows.append(("merge 20 x 50 pages / pdfunite", ours, best_process(launcher, ["pdfunite"] + parts + [peer_out], runs)))

    ours = best_process(launcher, [bench, "extract", big, out, ",".join(map(str, chosen))], runs)
    check(out, 100)
    rows.append(("extract 100 of 1000 pages / qpdf --empty --pages", ours,
                 best_process(launcher, ["qpdf", "--empty", "--pages", big, ",".join(str(i + 1) for i in chosen), "--", peer_out], runs)))
    rows.append(("extract 100 of 1000 pages / pdfseparate", ours,
                 best_process(launcher, ["pdfseparate", "-f", "1", "-l", "100", big, os.path.join(tmp, "page-%d.pdf")], runs)))

    idle = best_process(launcher, [bench, "idle"], runs)[1]
    peer_idle = best_process(launcher, ["qpdf", "--version"], runs)[1]

    print(f"{'measurement / peer':50} {'ours ms':>8} {'peer ms':>8} {'time ratio':>10} {'ours MB':>8} {'peer MB':>8} {'memory ratio':>12}")
    for label, (time, peak), (peer_time, peer_peak) in rows:
        print(f"{label:50} {time * 1000:8.1f} {peer_time * 1000:8.1f} {time / peer_time:10.3f} "
              f"{peak / 1e6:8.1f} {peer_peak / 1e6:8.1f} {peak / peer_peak:12.3f}")

    print(f"\nidle process: ours {idle / 1e6:.1f} MB, qpdf {peer_idle / 1e6:.1f} MB")
    print(f"{'memory the work adds / peer':50} {'ours MB':>8} {'peer MB':>8} {'ratio':>8}")
    for label, (_, peak), (_, peer_peak) in rows:
        if "qpdf" in label:
            ours_work, peer_work = peak - idle, peer_peak - peer_idle
            print(f"{label:50} {ours_work / 1e6:8.1f} {peer_work / 1e6:8.1f} {ours_work / peer_work:8.3f}")
