#!/usr/bin/env python3
"""Scanning against cjpeg and img2pdf on the same inputs, in the same run.

Input, made in a temporary folder: one A4 page at 300 dpi (2480 x 3508 RGB, 26 MB as a binary
PPM): paper with a little noise and twenty lines of text (about 0.7 MB as JPEG at
quality 92, so that 25 pages stay within the 30 MiB of a scan PDF), as a scanner sends it.

Measured (best of several whole-process runs; ratio = ours / peer, below 1 is faster or smaller):
  scanner_bench page page.ppm ours.jpg      bands of at most 1 MiB into the raster, JPEG at 92
  cjpeg -quality 92 -outfile peer.jpg page.ppm
  scanner_bench pdf ours.pdf 25 x page.jpg  the A4 scan PDF of 25 pages
  img2pdf --pagesize A4 --border 14pt --fit into -o peer.pdf 25 x page.jpg
The 25 pages are copies of cjpeg's JPEG, so both PDFs are made of the same bytes. Times and sizes;
our times also without the process start and the reading of the input, which the programs time
themselves (the peers' times include both).

Usage: compare_scanner.py [--bench path/to/scanner_bench]
"""
import os, re, shutil, subprocess, sys, tempfile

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
    text = "".join(f"Line {line + 1:2d} of the scanned page: the quick brown fox jumps over the lazy dog, 0123456789.\n"
                   for line in range(20))
    page = os.path.join(folder, "page.ppm")
    subprocess.run(["convert", "-size", "2480x3508", "xc:#f6f4ee", "-attenuate", "0.03", "+noise", "Gaussian",
                    "-fill", "#202020", "-font", "DejaVu-Sans", "-pointsize", "38", "-interline-spacing", "30",
                    "-annotate", "+220+320", text, "-depth", "8", f"ppm:{page}"], check=True)
    return page


def best_work(argv, key, runs=5):
    """The fastest of `runs` runs of the work the program times itself (after reading its input),
    with the peak memory of that run."""
    best = None
    for _ in range(runs):
        line = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
        seconds = float(re.search(key + r"=([0-9.]+)", line).group(1))
        peak = float(re.search(r"peak_rss_MiB=([0-9.]+)", line).group(1))
        if best is None or seconds < best[0]:
            best = (seconds, peak)
    return best


def check_pdf(path, label):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    if not re.search(r"^Pages:\s+25$", info, re.M) or not re.search(r"^Page size:\s+595.2\d* x 841.8\d* pts", info, re.M):
        sys.exit(f"{label}: expected 25 A4 pages:\n{info}")


with tempfile.TemporaryDirectory(prefix="velmora-scanner-bench.") as work:
    ppm = make_page(work)
    ours_jpg, peer_jpg = os.path.join(work, "ours.jpg"), os.path.join(work, "peer.jpg")
    subprocess.run([bench, "page", ppm, ours_jpg], check=True, stdout=subprocess.DEVNULL)
    ours_page = best_time([bench, "page", ppm, ours_jpg])
    peer_page = best_time(["cjpeg", "-quality", "92", "-outfile", peer_jpg, ppm])
    page_work = best_work([bench, "page", ppm, ours_jpg], "page_seconds")

    jpegs = []
    for i in range(25):
        copy = os.path.join(work, f"page{i:02d}.jpg")
        shutil.copyfile(peer_jpg, copy)
        jpegs.append(copy)
    ours_pdf, peer_pdf = os.path.join(work, "ours.pdf"), os.path.join(work, "peer.pdf")
    subprocess.run([bench, "pdf", ours_pdf, *jpegs], check=True, stdout=subprocess.DEVNULL)
    ours_assembly = best_time([bench, "pdf", ours_pdf, *jpegs])
    peer_assembly = best_time(["img2pdf", "--pagesize", "A4", "--border", "14pt", "--fit", "into", "-o", peer_pdf, *jpegs])
    check_pdf(ours_pdf, "scanner_bench")
    check_pdf(peer_pdf, "img2pdf")
    pdf_work = best_work([bench, "pdf", ours_pdf, *jpegs], "pdf_seconds")

    size = os.path.getsize
    print(f"page: 2480 x 3508 RGB, PPM {size(ppm) / 1e6:.1f} MB")
    print(f"bands + JPEG: process {ours_page:.3f} s, of which the work {page_work[0]:.3f} s; peak {page_work[1]:.0f} MiB;"
          f" {size(ours_jpg)} bytes")
    print(f"cjpeg -quality 92: process {peer_page:.3f} s, {size(peer_jpg)} bytes")
    print(f"ratio page ours / cjpeg: process {ours_page / peer_page:.2f}, work alone {page_work[0] / peer_page:.2f};"
          f" bytes {size(ours_jpg) / size(peer_jpg):.3f}")
    print(f"25-page PDF: process {ours_assembly:.3f} s, of which the work {pdf_work[0]:.3f} s; peak {pdf_work[1]:.0f} MiB;"
          f" {size(ours_pdf)} bytes")
    print(f"img2pdf: process {peer_assembly:.3f} s, {size(peer_pdf)} bytes")
    print(f"ratio PDF ours / img2pdf: process {ours_assembly / peer_assembly:.2f}, work alone {pdf_work[0] / peer_assembly:.2f};"
          f" bytes {size(ours_pdf) / size(peer_pdf):.4f}")
