#!/usr/bin/env python3
"""Text replacement on a 300-page document: open + interpret one page + replace the text of one
element + save as an incremental update (text_replacement_bench), and the update's size against
the file's. The document is the manuals document of bench_support (Apache FOP, standard 14 fonts,
then pdfTeX with embedded Type 1 fonts) cut to 300 pages; pages in both parts are edited. No peer
tool edits text in place, so the figures are absolute: latency, and update bytes / file bytes.

Usage: compare_update_size.py [bench build dir]   (default: build/bench)
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import manuals_document  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench")
ours = os.path.join(build, "bench/text_replacement/text_replacement_bench")
if not shutil.which("qpdf"):
    sys.exit("qpdf missing (Debian package qpdf)")

with tempfile.TemporaryDirectory() as tmp:
    document = manuals_document(tmp, pages=300)
    print("document: 300 pages (Valgrind manual, FOP; GnuCOBOL manual, pdfTeX)")
    for page in (10, 150, 290):
        run = subprocess.run([ours, document, str(page), "5"], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"page {page + 1}: {run.stdout.strip()} {run.stderr.strip()}")
            continue
        result = dict(item.split("=") for item in run.stdout.split())
        update, size = int(result["update_bytes"]), int(result["file_bytes"])
        print(f"page {page + 1:3d}: open + interpret + replace + save {float(result['seconds']) * 1000:7.1f} ms (best of 5); "
              f"update {update} bytes = {update / size:.5f} of the file's {size} bytes")
