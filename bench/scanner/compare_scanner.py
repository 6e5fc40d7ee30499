#!/usr/bin/env python3
"""Scanning against cjpeg and img2pdf on the same inputs, in the same run.

Input, made in a temporary folder: one A4 page at 300 dpi (2480 x 3508 RGB, 26 MB as a binary
PPM): paper with a little noise and forty lines of text, as a scanner sends it.

Measured (best of several whole-process runs; ratio = ours / peer, below 1 is faster or smaller):
  scanner_bench page page.ppm ours.jpg      bands of at most 1 MiB into the raster, JPEG at 92
  cjpeg -quality 92 -outfile peer.jpg page.ppm
  scanner_bench pdf ours.pdf 25 x page.jpg  the A4 scan PDF of 25 pages
  img2pdf --pagesize A4 --border 14pt --fit into -o peer.pdf 25 x page.jpg
The 25 pages are copies of cjpeg's JPEG, so both PDFs are made of the same bytes. Times and sizes.

Usage: compare_scanner.py [--bench path/to/scanner_bench]
"""
import os, shutil, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_time  # noqa: E402

args = sys.argv[1:]
bench = os.path.join(ROOT, "build/bench/bench/scanner/scanner_bench")
if args[:1] == ["--bench"]:
    bench, args = args[1], args[2:]
if args:
    sys.exit(__doc__)
for tool, package in (("cjpeg", "libjpeg-turbo-progs"), ("img2pdf", "img2pdf"), ("convert", "imagemagick"),
                      ("pdfinfo", "poppler-utils")):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian package {package})")


def make_page(folder):
    text = os.path.join(folder, "text.txt")
    with open(text, "w") as out:
        for line in range(40):
            out.write(f"Line {line + 1:2d} of the scanned page: the quick brown fox jumps over the lazy dog, 0123456789.\n")
    page = os.path.join(folder, "page.ppm")
    subprocess.run(["convert", "-size", "2480x3508", "xc:#f6f4ee", "-attenuate", "0.15", "+noise", "Gaussian",
                    "-fill", "#202020", "-font", "DejaVu-Sans", "-pointsize", "38", "-interline-spacing", "30",
                    "-annotate", "+220+320", f"@{text}", "-depth", "8", f"ppm:{page}"], check=True)
    return page


def check_pdf(path, label):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    if "Pages:          25" not in info or "595.28 x 841.89" not in info and "595.276 x 841.89" not in info:
        sys.exit(f"{label}: expected 25 A4 pages:\n{info}")


with tempfile.TemporaryDirectory(prefix="velmora-scanner-bench.") as work:
    ppm = make_page(work)
    ours_jpg, peer_jpg = os.path.join(work, "ours.jpg"), os.path.join(work, "peer.jpg")
    ours_page = best_time([bench, "page", ppm, ours_jpg])
    peer_page = best_time(["cjpeg", "-quality", "92", "-outfile", peer_jpg, ppm])
    page_peak = subprocess.run([bench, "page", ppm, ours_jpg], capture_output=True, text=True).stdout.strip()

    jpegs = []
    for i in range(25):
        copy = os.path.join(work, f"page{i:02d}.jpg")
        shutil.copyfile(peer_jpg, copy)
        jpegs.append(copy)
    ours_pdf, peer_pdf = os.path.join(work, "ours.pdf"), os.path.join(work, "peer.pdf")
    ours_assembly = best_time([bench, "pdf", ours_pdf, *jpegs])
    peer_assembly = best_time(["img2pdf", "--pagesize", "A4", "--border", "14pt", "--fit", "into", "-o", peer_pdf, *jpegs])
    check_pdf(ours_pdf, "scanner_bench")
    check_pdf(peer_pdf, "img2pdf")
    pdf_peak = subprocess.run([bench, "pdf", ours_pdf, *jpegs], capture_output=True, text=True).stdout.strip()

    size = os.path.getsize
    print(f"page: 2480 x 3508 RGB, PPM {size(ppm) / 1e6:.1f} MB")
    print(f"bands + JPEG: {ours_page:.3f} s ({page_peak}), {size(ours_jpg)} bytes")
    print(f"cjpeg -quality 92: {peer_page:.3f} s, {size(peer_jpg)} bytes")
    print(f"ratio page time ours / cjpeg: {ours_page / peer_page:.2f}; bytes: {size(ours_jpg) / size(peer_jpg):.3f}")
    print(f"25-page PDF: {ours_assembly:.3f} s ({pdf_peak}), {size(ours_pdf)} bytes")
    print(f"img2pdf: {peer_assembly:.3f} s, {size(peer_pdf)} bytes")
    print(f"ratio PDF time ours / img2pdf: {ours_assembly / peer_assembly:.2f}; bytes: {size(ours_pdf) / size(peer_pdf):.4f}")
