#!/usr/bin/env python3
"""Text recognition of the host Word conversion against the `tesseract` command: a sparse (a
heading and ten lines) and a dense (sixty lines of 9-point text) A4 page holding only a scan,
written by conversion_pictures_bench, rendered once as recognition renders it (2382 x 3368
pixels); then that same PNG read by ours (recognizeRenderedPage: libtesseract, Spanish and
English, the page's layout found automatically) and by `tesseract <png> <out> -l spa+eng`, both
with OMP_THREAD_LIMIT=1, in the same run.

Ours is timed with its Tesseract instance already started (a conversion starts one per thread and
keeps it for every page); its first page, start included, is printed too. The tesseract command's
time includes starting its process and loading the languages, which it does for every page.

Usage: compare_tesseract.py [bench build dir]   (default: build/bench)
Prints seconds per page of both and the ratios ours / tesseract.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_support import bench_program, best_time  # noqa: E402

ours = bench_program("conversion_pictures", "conversion_pictures_bench",
                     {"tesseract": "tesseract-ocr, tesseract-ocr-spa and tesseract-ocr-eng"})

# One thread each: Tesseract's OpenMP would otherwise use every core for either.
os.environ["OMP_THREAD_LIMIT"] = "1"
with tempfile.TemporaryDirectory() as tmp:
    for kind in ("sparse", "dense"):
        document = os.path.join(tmp, f"{kind}.pdf")
        png = os.path.join(tmp, f"{kind}.png")
        subprocess.run([ours, "--write-scan", kind, document], check=True)
        subprocess.run([ours, "--render", document, png], check=True)
        line = subprocess.run([ours, "--recognize", document, png, "3"], capture_output=True, check=True,
                              text=True).stdout.split()
        result = dict(item.split("=") for item in line)
        peer_argv = ["tesseract", png, os.path.join(tmp, "out"), "-l", "spa+eng"]
        peer = best_time(peer_argv, runs=3)
        with open(os.path.join(tmp, "out.txt"), encoding="utf-8") as out:
            peer_characters = sum(len(l.strip()) for l in out if l.strip())
        ours_seconds = float(result["seconds"])
        first = float(result["first_seconds"])
        print(f"{kind} A4 scan: ours {result['lines']} lines, {result['characters']} characters; "
              f"tesseract {peer_characters} characters")
        print(f"  ours (libtesseract, started):            {ours_seconds:7.3f} s/page (best of 3)")
        print(f"  ours, first page (Tesseract starting):   {first:7.3f} s/page")
        print(f"  tesseract -l spa+eng (process included): {peer:7.3f} s/page (best of 3)")
        print(f"  ratio ours / tesseract: {ours_seconds / peer:.2f} (first page {first / peer:.2f})")
