#!/usr/bin/env python3
"""The host's Word document of fixed-position pages against `zip`: a 100-page A4 document with two
photographs (600 x 400 pixels) and forty text boxes a page. Ours builds the package in memory from
the pages (conversion_fixed_docx_bench); the same parts, taken out of that package and written to a
folder, are packed by `zip -q -r <file> [Content_Types].xml _rels word` as a writer on disk would.
Time is the best of 5 each; peak memory is the largest resident set of each process (ours holds
its input pages too, so its growth while building is printed beside it). Same run.

Usage: compare_zip.py [bench build dir]   (default: build/bench)
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_support import bench_program  # noqa: E402

ours = bench_program("conversion_fixed_docx", "conversion_fixed_docx_bench", {"zip": "zip"})
PAGES = 100

# Runs a command in its own interpreter and reports that child's peak resident set in KiB.
PEAK = ("import resource, subprocess, sys\n"
        "subprocess.run(sys.argv[2:], cwd=sys.argv[1], stdout=subprocess.DEVNULL, check=True)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")

with tempfile.TemporaryDirectory() as tmp:
    docx = os.path.join(tmp, "ours.docx")
    line = subprocess.run([ours, str(PAGES), docx, "5"], capture_output=True, check=True, text=True).stdout.split()
    result = dict(item.split("=") for item in line)
    parts = os.path.join(tmp, "parts")
    with zipfile.ZipFile(docx) as package:
        names = package.namelist()
        package.extractall(parts)
    archive = os.path.join(tmp, "zip.docx")
    argv = ["zip", "-q", "-r", archive, "[Content_Types].xml", "_rels", "word"]

    peer = None
    for _ in range(5):
        if os.path.exists(archive):
            os.remove(archive)
        start = time.perf_counter()
        subprocess.run(argv, cwd=parts, check=True)
        elapsed = time.perf_counter() - start
        peer = elapsed if peer is None else min(peer, elapsed)
    os.remove(archive)
    peer_peak = int(subprocess.run([sys.executable, "-c", PEAK, parts, *argv], capture_output=True, check=True,
                                   text=True).stdout)
    peer_size = os.path.getsize(archive)

seconds = float(result["seconds"])
peak = int(result["peak_kib"])
growth = peak - int(result["input_peak_kib"])
print(f"document: {PAGES} A4 pages, {len(names)} parts, {int(result['png_bytes']) // 1024} KiB of PNG; "
      f"ours {int(result['docx_bytes']) // 1024} KiB, zip {peer_size // 1024} KiB")
print(f"ours (package built in memory):  {seconds:7.3f} s (best of 5), peak {peak // 1024} MiB "
      f"(+{growth // 1024} MiB while building)")
print(f"zip -q -r of the parts on disk:  {peer:7.3f} s (best of 5), peak {peer_peak // 1024} MiB")
print(f"ratio ours / zip: time {seconds / peer:.2f}, peak memory {peak / peer_peak:.2f}")
