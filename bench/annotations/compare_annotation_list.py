#!/usr/bin/env python3
"""Listing every annotation of a 500-page file with 1,000 annotations: the reader's listing (the
application's annotation manager, reading and parsing in its background worker) against
qpdf --json --json-key=pages on the same file in the same run, and the longest time the
application's event loop stood still while it listed.

Input, made in a temporary folder: big.pdf, 500 pages (each a text line in a shared font and an
8 KB Flate image) and two annotations on every page (a sticky note with text and a highlight),
added by pikepdf.

Measured, best of five runs (or --runs) (ratio = ours / peer; below 1 is faster):
  the listing        ours: PdfAnnotationManager.list, timed inside the process; qpdf: the whole
                     process (qpdf has no library call here), so its start is in its figure
  the whole process  both as whole processes, start and exit included
  longest stall      the longest gap between ticks of a 1 ms timer on our event loop during the
                     listing (the screen's responsiveness), worst of the runs, against the listing

Usage: compare_annotation_list.py [--bench path/to/annotation_list_bench] [--runs N]
"""
import os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time, make_file  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's python3-pikepdf belongs to the system's interpreter
ANNOTATE = r"""
import sys
import pikepdf
from pikepdf import Array, Dictionary, Name, String
source, output = sys.argv[1], sys.argv[2]
with pikepdf.open(source) as pdf:
    for number, page in enumerate(pdf.pages):
        note = pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Text, Rect=Array([72, 740, 92, 760]), F=4,
                                            Contents=String("Nota de la página %d" % (number + 1))))
        mark = pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Highlight, Rect=Array([72, 696, 300, 724]), F=4,
                                            QuadPoints=Array([72, 724, 300, 724, 72, 696, 300, 696]),
                                            Contents=String("Page %d" % (number + 1))))
        page.obj.Annots = pdf.make_indirect(Array([note, mark]))
    pdf.save(output)
"""

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/annotations/annotation_list_bench"), __doc__, runs=5)
if not shutil.which("qpdf"):
    sys.exit("qpdf missing (Debian package qpdf)")
if subprocess.run([PYTHON, "-c", "import pikepdf"], capture_output=True).returncode != 0:
    sys.exit("pikepdf missing (Debian package python3-pikepdf)")


def ours(path):
    """(seconds, annotations, longest stall in ms) of one run."""
    out = subprocess.run([bench, path], capture_output=True, text=True, check=True).stdout.split()
    fields = dict(item.split("=") for item in out)
    return float(fields["seconds"]), int(fields["count"]), float(fields["stall_ms"])


with tempfile.TemporaryDirectory() as tmp:
    plain, big = os.path.join(tmp, "plain.pdf"), os.path.join(tmp, "big.pdf")
    make_file(plain, 500, 7)
    subprocess.run([PYTHON, "-c", ANNOTATE, plain, big], check=True)
    print(f"big.pdf: 500 pages, 1000 annotations, {os.path.getsize(big) / 1e6:.1f} MB")

    results = [ours(big) for _ in range(runs)]
    if any(count != 1000 for _, count, _ in results):
        sys.exit("the listing did not find the 1000 annotations")
    listing = min(seconds for seconds, _, _ in results)
    stall = max(ms for _, _, ms in results)
    peer_argv = ["qpdf", "--json", "--json-key=pages", big]
    if subprocess.run(peer_argv, stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("qpdf failed")
    peer = best_time(peer_argv, runs)
    whole = best_time([bench, big], runs)

    print(f"{'1000 annotations over 500 pages / qpdf':44} {'ours':>12} {'qpdf':>12} {'ratio':>8}")
    print(f"{'the listing (qpdf: its process), ms':44} {listing * 1000:12.1f} {peer * 1000:12.1f} {listing / peer:8.3f}")
    print(f"{'the whole process, ms':44} {whole * 1000:12.1f} {peer * 1000:12.1f} {whole / peer:8.3f}")
    print(f"{'longest event-loop stall while listing, ms':44} {stall:12.2f} {'':>12} {stall / (listing * 1000):8.3f}"
          "  (of the listing)")
