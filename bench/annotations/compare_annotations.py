#!/usr/bin/env python3
"""One sticky note added to a 1,000-page file: the application's annotation writer against pikepdf
(qpdf underneath) on the same file in the same run.

Input, made in a temporary folder: big.pdf, 1,000 pages, each a text line in a shared font and an
8 KB Flate image.

Measured, best of five runs (or --runs) (ratio = ours / peer; below 1 is faster or smaller):
  the call alone     ours: PdfAnnotationWriter.addNote (read, mark page 500, publish through a
                     flushed partial file); pikepdf: open, append the note to page 500's /Annots,
                     save (qpdf writes every object again: it has no incremental update)
  the whole process  the same, process start, interpreter and imports included, with peak memory
  bytes written      the whole output, and what was added to the source
Ours also draws the note's appearance stream; the pikepdf note has none.

Usage: compare_annotations.py [--bench path/to/annotations_bench] [--runs N]
"""
import os, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_process, check, make_file, peak_launcher  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's python3-pikepdf belongs to the system's interpreter
PEER = r"""
import sys, time
import pikepdf
from pikepdf import Array, Dictionary, Name, String
source, output, page = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.perf_counter()
with pikepdf.open(source) as pdf:
    target = pdf.pages[page].obj
    note = pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Text, Rect=Array([72, 700, 92, 720]), F=4,
                                        Name=Name.Comment, C=Array([0.91, 0.773, 0.278]), Contents=String("Revisar esta página")))
    if "/Annots" in target:
        target.Annots.append(note)
    else:
        target.Annots = pdf.make_indirect(Array([note]))
    pdf.save(output)
print("%.6f" % (time.perf_counter() - start))
"""

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/annotations/annotations_bench"), __doc__, runs=5)
if subprocess.run([PYTHON, "-c", "import pikepdf"], capture_output=True).returncode != 0:
    sys.exit("pikepdf missing (Debian package python3-pikepdf)")


def best_call(argv):
    """The fastest in-process time the program printed over the runs."""
    return min(float(subprocess.run(argv, capture_output=True, text=True, check=True).stdout.split()[-1]) for _ in range(runs))


with tempfile.TemporaryDirectory() as tmp:
    big = os.path.join(tmp, "big.pdf")
    make_file(big, 1000, 99)
    source_size = os.path.getsize(big)
    print(f"big.pdf: 1000 pages, {source_size / 1e6:.1f} MB")
    launcher = peak_launcher(tmp)
    out, peer_out, peer_script = os.path.join(tmp, "out.pdf"), os.path.join(tmp, "peer.pdf"), os.path.join(tmp, "peer.py")
    with open(peer_script, "w") as f:
        f.write(PEER)
    ours_argv = [bench, "note", big, out, "499"]

    peer_argv = [PYTHON, peer_script, big, peer_out, "499"]  # pikepdf replaces its output

    call, peer_call = best_call(ours_argv), best_call(peer_argv)
    whole, peer_whole = best_process(launcher, ours_argv, runs), best_process(launcher, peer_argv, runs)
    check(out, 1000)
    check(peer_out, 1000)
    ours_size, peer_size = os.path.getsize(out), os.path.getsize(peer_out)

    print(f"{'one note on page 500 of 1000 / pikepdf':44} {'ours':>12} {'pikepdf':>12} {'ratio':>8}")
    print(f"{'the call, ms':44} {call * 1000:12.1f} {peer_call * 1000:12.1f} {call / peer_call:8.3f}")
    print(f"{'the whole process, ms':44} {whole[0] * 1000:12.1f} {peer_whole[0] * 1000:12.1f} {whole[0] / peer_whole[0]:8.3f}")
    print(f"{'peak memory, MB':44} {whole[1] / 1e6:12.1f} {peer_whole[1] / 1e6:12.1f} {whole[1] / peer_whole[1]:8.3f}")
    print(f"{'bytes written (whole output)':44} {ours_size:12d} {peer_size:12d} {ours_size / peer_size:8.3f}")
    print(f"{'update: bytes added to the source':44} {ours_size - source_size:12d} {'(rewrite)':>12}")
