#!/usr/bin/env python3
"""Merging files and extracting a page against qpdf on the same files in the same run.

Inputs, made in a temporary folder:
  part01.pdf … part20.pdf  100 pages each: a text line in a shared font and an 8 KB Flate image per page
  big.pdf                  2,000 pages of the same kind

Measured (best of several runs; ratio = ours / qpdf, below 1 is faster or smaller than the peer):
  the 20 parts merged into one       vs qpdf --empty --pages part01.pdf … part20.pdf -- out.pdf
  page 1,001 of big.pdf extracted    vs qpdf --empty --pages big.pdf 1001 -- out.pdf
Time is given twice: the benchmark's in-memory time and our whole process (map the files, work,
write the output), each against the peer's whole process. Peak memory is the maximum resident
size of each whole process.

Usage: compare_merge.py [--bench path/to/document_model_bench]
"""
import os, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_benchmark_times, best_process, check, document_model_bench, merge_inputs, peak_launcher  # noqa: E402

bench = document_model_bench(ROOT)

with tempfile.TemporaryDirectory() as tmp:
    parts, big = merge_inputs(tmp, 100, 2000)

    launcher = peak_launcher(tmp)
    # Page 1,001 by number for both, as qpdf is asked for it.
    env = dict(os.environ, VELMORA_MERGE_FILES=":".join(parts), VELMORA_EXTRACT_FILE=big, VELMORA_EXTRACT_PAGE="1001")
    ours = best_benchmark_times(bench, env, repetitions=3)

    out, peer_out = os.path.join(tmp, "out.pdf"), os.path.join(tmp, "peer.pdf")
    rows = []
    merge_time, merge_peak = best_process(launcher, [bench, "--work", "merge", out] + parts, env=env)
    check(out, 2000)
    peer_time, peer_peak = best_process(launcher, ["qpdf", "--empty", "--pages"] + parts + ["--", peer_out], env=env)
    rows.append(("merge 20 x 100 pages / qpdf --empty --pages", ours["merge_files"], merge_time, peer_time, merge_peak, peer_peak))
    extract_time, extract_peak = best_process(launcher, [bench, "--work", "extract", big, out], env=env)
    check(out, 1)
    peer_time, peer_peak = best_process(launcher, ["qpdf", "--empty", "--pages", big, "1001", "--", peer_out], env=env)
    rows.append(("extract 1 of 2000 pages / qpdf --empty --pages", ours["extract_middle_page"], extract_time, peer_time,
                 extract_peak, peer_peak))

    print(f"{'measurement / peer':48} {'ours ms':>8} {'process ms':>10} {'peer ms':>8} {'ratio':>6} {'process ratio':>13}"
          f" {'ours MB':>8} {'peer MB':>8} {'memory ratio':>12}")
    for label, memory, process, peer, our_peak, peer_peak in rows:
        print(f"{label:48} {memory * 1000:8.1f} {process * 1000:10.1f} {peer * 1000:8.1f} {memory / peer:6.3f} "
              f"{process / peer:13.3f} {our_peak / 1e6:8.1f} {peer_peak / 1e6:8.1f} {our_peak / peer_peak:12.3f}")
    print("ratio: in-memory time / peer process; process ratio: our whole process / peer process; "
          "memory ratio: our peak resident size / the peer's")
