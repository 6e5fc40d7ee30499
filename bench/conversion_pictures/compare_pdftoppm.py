#!/usr/bin/env python3
"""Pictures and vector overlays of the host Word conversion against pdftoppm: a 4-page A4 file
(two photographs a page, a shaded table of 25 rows and 5 columns, rules, a frame and a curve;
written by conversion_pictures_bench with the engine's writer). Ours finds each page's standalone
pictures, renders each to PNG (2.5 pixels a point) and paints the page's vector overlay to PNG
(2 pixels a point); `pdftoppm -r 144 -png` renders every page whole at 2 pixels a point. Both
read the file from disk, in the same run; pdftoppm's time includes starting its process.

Usage: compare_pdftoppm.py [bench build dir]   (default: build/bench)
Prints seconds per page of both and the ratio ours / pdftoppm.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_support import bench_program, best_time  # noqa: E402

ours = bench_program("conversion_pictures", "conversion_pictures_bench", {"pdftoppm": "poppler-utils"})

with tempfile.TemporaryDirectory() as tmp:
    document = os.path.join(tmp, "pictures.pdf")
    subprocess.run([ours, "--write-pictures", document], check=True)
    peer = best_time(["pdftoppm", "-r", "144", "-png", document, os.path.join(tmp, "page")], runs=5)
    line = subprocess.run([ours, "--pictures", document, "5"], capture_output=True, check=True, text=True).stdout.split()
    result = dict(item.split("=") for item in line)

pages = int(result["pages"])
ours_seconds = float(result["seconds"]) / pages
peer_seconds = peer / pages
print(f"document: {pages} A4 pages, {result['pictures']} pictures, {int(result['png_bytes']) // 1024} KiB of PNG written by ours")
print(f"ours (pictures found and rendered + vector overlay): {ours_seconds:7.4f} s/page (best of 5)")
print(f"pdftoppm -r 144 -png (process included):            {peer_seconds:7.4f} s/page (best of 5)")
print(f"ratio ours / pdftoppm: {ours_seconds / peer_seconds:.2f}")
