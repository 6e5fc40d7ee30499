#!/usr/bin/env python3
"""Text page throughput: every page of a 500-page document read into glyph-level text pages
(engine_text_bench: characters with boxes, fonts, colours and generated white space, and the
page's text) against `pdftotext -bbox-layout` writing the same file's words, lines and blocks
with their boxes, in the same run. The document is the Valgrind manual (Apache FOP, standard 14
fonts) followed by the GnuCOBOL and Nettle manuals (pdfTeX, embedded Type 1 fonts), cut to 500
pages with qpdf. The text-free copy of the whole document is timed as well (no peer).

Usage: compare_pdftotext_bbox.py [bench build dir]   (default: build/bench)
Prints pages per second of both and the ratio ours / pdftotext (goal: at least 1.5).
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_time, manuals_document  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench")
ours = os.path.join(build, "bench/engine_text/engine_text_bench")
for tool in ("pdftotext", "qpdf"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian packages poppler-utils, qpdf)")

with tempfile.TemporaryDirectory() as tmp:
    document = manuals_document(tmp)
    peer = best_time(["pdftotext", "-q", "-bbox-layout", document, os.path.join(tmp, "out.html")], runs=3)
    line = subprocess.run([ours, document, "3"], capture_output=True, check=True, text=True).stdout.split()
    result = dict(item.split("=") for item in line)

pages = int(result["pages"])
ours_pps = float(result["pages_per_second"])
peer_pps = pages / peer
print(f"document: {pages} pages (Valgrind manual, FOP; GnuCOBOL and Nettle manuals, pdfTeX)")
print(f"ours (open + PdfTextPage.of + text per page): {ours_pps:8.1f} pages/s (best of 3)")
print(f"pdftotext -bbox-layout (process included):    {peer_pps:8.1f} pages/s (best of 3)")
print(f"ratio ours / pdftotext: {ours_pps / peer_pps:.2f} (goal >= 1.5)")
print(f"text-free copy of the whole document: {float(result['strip_seconds']):.3f} s "
      f"({float(result['strip_pages_per_second']):.1f} pages/s, {result['removed_operations']} show operations cut)")
