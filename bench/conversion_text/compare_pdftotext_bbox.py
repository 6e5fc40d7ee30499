#!/usr/bin/env python3
"""The host Word conversion's text reading against pdftotext: every page of a dense 10-page file
(70 lines of 9-point text a page in four standard faces, table rows of far-apart cells, lines set
word by word; written by conversion_text_bench with the engine's writer) read into the text layer,
the content's font placements and the positioned lines (conversion_text_bench), against
`pdftotext -bbox-layout` writing the same file's words, lines and blocks with their boxes, in the
same run. Both read the file from disk; pdftotext's time includes starting its process.

Usage: compare_pdftotext_bbox.py [bench build dir]   (default: build/bench)
Prints pages per second of both and the ratio ours / pdftotext.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_time  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench")
ours = os.path.join(build, "bench/conversion_text/conversion_text_bench")
if not shutil.which("pdftotext"):
    sys.exit("pdftotext missing (Debian package poppler-utils)")

with tempfile.TemporaryDirectory() as tmp:
    document = os.path.join(tmp, "dense.pdf")
    subprocess.run([ours, "--write", document], check=True)
    peer = best_time(["pdftotext", "-q", "-bbox-layout", document, os.path.join(tmp, "out.html")], runs=7)
    line = subprocess.run([ours, document, "7"], capture_output=True, check=True, text=True).stdout.split()
    result = dict(item.split("=") for item in line)

pages = int(result["pages"])
ours_pps = float(result["pages_per_second"])
peer_pps = pages / peer
print(f"document: {pages} dense pages ({result['lines']} lines, {result['pieces']} pieces)")
print(f"ours (open + text layer + font placements + positioned lines): {ours_pps:8.1f} pages/s (best of 7)")
print(f"pdftotext -bbox-layout (process included):                     {peer_pps:8.1f} pages/s (best of 7)")
print(f"ratio ours / pdftotext: {ours_pps / peer_pps:.2f}")
