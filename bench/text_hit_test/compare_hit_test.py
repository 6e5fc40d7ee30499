#!/usr/bin/env python3
"""Text hit test on a page with 5,000 text operators against `pdftotext -bbox` of the same page,
in the same run.

The page (made here, standard Helvetica) holds 5,000 text objects, each one `Tj` of a short word
at its own place in a 50 x 100 grid, drawn in that order; the tap lands on the last word of the
grid's middle row. Ours: the application's service in a process of its own (read the file,
interpret the page into elements, walk them for the hit and the counts), best of N runs. The peer
does the nearest job poppler offers: every word of the page with its box (`pdftotext -bbox -f 1
-l 1`), also a whole process, best of N. Also printed: the lookup's own time inside our process.

Usage: compare_hit_test.py [--bench path/to/text_hit_test_bench] [--runs N]
Prints milliseconds of both and the ratio ours / pdftotext (below 1: ours is faster).
"""
import os, shutil, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time, write_pdf  # noqa: E402

COLUMNS, ROWS = 50, 100


def page_with_text_operators(path):
    """One 612 x 792 page of COLUMNS x ROWS words, one BT/Tj/ET each."""
    ops = []
    for row in range(ROWS):
        for column in range(COLUMNS):
            x = 10 + column * 11.8
            y = 780 - row * 7.7
            ops.append(f"BT /F1 3 Tf {x:.2f} {y:.2f} Td (w{row * COLUMNS + column:04d}) Tj ET")
    content = "\n".join(ops).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    write_pdf(path, objects)
    # The tap: on the last word of the middle row, a little inside its left edge.
    row = ROWS // 2
    return 10 + (COLUMNS - 1) * 11.8 + 2, 780 - row * 7.7 + 1, row * COLUMNS + COLUMNS - 1


bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/text_hit_test/text_hit_test_bench"), __doc__, runs=5)
if not shutil.which("pdftotext"):
    sys.exit("pdftotext missing (Debian package poppler-utils)")

with tempfile.TemporaryDirectory() as tmp:
    page = os.path.join(tmp, "page.pdf")
    x, y, expected = page_with_text_operators(page)
    first = subprocess.run([bench, page, str(x), str(y)], capture_output=True, text=True, check=True).stdout.split()
    result = dict(item.split("=") for item in first)
    if int(result["hit"]) != expected or int(result["texts"]) != COLUMNS * ROWS:
        sys.exit(f"unexpected lookup: {first} (expected element {expected} of {COLUMNS * ROWS})")
    ours = best_time([bench, page, str(x), str(y)], runs)
    inside = min(float(dict(item.split("=") for item in subprocess.run(
        [bench, page, str(x), str(y)], capture_output=True, text=True, check=True).stdout.split())["seconds"]) for _ in range(runs))
    peer = best_time(["pdftotext", "-q", "-bbox", "-f", "1", "-l", "1", page, os.path.join(tmp, "out.html")], runs)

print(f"page: {COLUMNS * ROWS} text operators (one BT/Tj/ET each), hit element {expected}")
print(f"ours, whole process (read + interpret + hit test): {ours * 1000:8.1f} ms (best of {runs})")
print(f"  of which the lookup inside the process:          {inside * 1000:8.1f} ms")
print(f"pdftotext -bbox of the page, whole process:         {peer * 1000:8.1f} ms (best of {runs})")
print(f"ratio ours / pdftotext: {ours / peer:.2f}")
