#!/usr/bin/env python3
"""Page interpretation throughput: every page of a 500-page document read into content elements
(engine_content_bench) against `pdftotext` extracting the same file's text, in the same run.
The document is the Valgrind manual (Apache FOP, standard 14 fonts) followed by the GnuCOBOL and
Nettle manuals (pdfTeX, embedded Type 1 fonts), cut to 500 pages with qpdf.

Usage: compare_pdftotext.py [bench build dir]   (default: build/bench)
Prints pages per second of both and the ratio ours / pdftotext (goal: at least 1.5).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import manuals_document  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench")
ours = os.path.join(build, "bench/engine_content/engine_content_bench")
for tool in ("pdftotext", "qpdf"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian packages poppler-utils, qpdf)")

with tempfile.TemporaryDirectory() as tmp:
    document = manuals_document(tmp)

    peer_runs = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(["pdftotext", "-q", document, os.path.join(tmp, "out.txt")], check=True)
        peer_runs.append(time.perf_counter() - start)
    line = subprocess.run([ours, document, "3"], capture_output=True, check=True, text=True).stdout.split()
    result = dict(item.split("=") for item in line)

pages = int(result["pages"])
ours_pps = float(result["pages_per_second"])
peer_pps = pages / min(peer_runs)
print(f"document: {pages} pages (Valgrind manual, FOP; GnuCOBOL and Nettle manuals, pdfTeX)")
print(f"ours (open + PdfPageElements.of per page): {ours_pps:8.1f} pages/s (best of 3)")
print(f"pdftotext (process start included):        {peer_pps:8.1f} pages/s (best of 3)")
print(f"ratio ours / pdftotext: {ours_pps / peer_pps:.2f} (goal >= 1.5)")
