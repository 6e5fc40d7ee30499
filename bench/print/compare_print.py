#!/usr/bin/env python3
"""The A4 print sheet against Ghostscript's fit-to-A4 rewrite of the same file, in the same run.

Input, made in a temporary folder: 200 pages of text and vector drawing (Flate content, one shared
font), mostly US Letter, every tenth turned by /Rotate 90, every fifth A3 and every seventh carrying
a square annotation with its appearance.

Measured (best of several whole-process runs; ratio = ours / gs, below 1 is faster than the peer):
  print_sheet_bench in.pdf out.pdf
  gs -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage -o out.pdf in.pdf
Goal: at most 0.5. Both outputs are checked to have 200 A4 pages.

Usage: compare_print.py [--bench path/to/print_sheet_bench] [--pages N]
"""
import os, re, shutil, subprocess, sys, tempfile, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_time  # noqa: E402

args = sys.argv[1:]
bench = os.path.join(ROOT, "build/bench/bench/print/print_sheet_bench")
pages = 200
while args:
    if args[0] == "--bench":
        bench, args = args[1], args[2:]
    elif args[0] == "--pages":
        pages, args = int(args[1]), args[2:]
    else:
        sys.exit(__doc__)
for tool in ("gs", "pdfinfo"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian packages ghostscript, poppler-utils)")


def page_content(index):
    lines = [b"BT /F1 10 Tf 72 740 Td 12 TL"]
    for line in range(50):
        lines.append(b"(Page %d, line %d: the quick brown fox jumps over the lazy dog 0123456789) '" % (index + 1, line))
    lines.append(b"ET")
    for k in range(40):
        x, y = 60 + (k * 37) % 480, 40 + (k * 53) % 640
        lines.append(b"%.2f %.2f %.2f rg %d %d 30 20 re f %d %d m %d %d l S" % (
            (k % 5) / 5, (k % 3) / 3, (k % 7) / 7, x, y, x, y, x + 40, y + 25))
    return zlib.compress(b"\n".join(lines))


def make_input(path):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               4: b"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 30 >>\nstream\n"
                  b"0 0 1 rg 0 0 100 100 re f 0 g\nendstream"}
    kids, number = [], 5
    for i in range(pages):
        content = page_content(i)
        box = b"0 0 842 1191" if i % 5 == 4 else b"0 0 612 792"
        extra = b" /Rotate 90" if i % 10 == 9 else b""
        if i % 7 == 6:
            objects[number + 2] = b"<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /F 4 /AP << /N 4 0 R >> >>"
            extra += b" /Annots [%d 0 R]" % (number + 2)
        objects[number] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Resources << /Font << /F1 3 0 R >> >>"
                           b" /Contents %d 0 R%s >>" % (box, number + 1, extra))
        objects[number + 1] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream"
        kids.append(number)
        number += 3
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), pages)
    with open(path, "wb") as out:
        out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for n in sorted(objects):
            offsets[n] = out.tell()
            out.write(b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n")
        start = out.tell()
        size = max(objects) + 1
        out.write(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for n in range(1, size):
            out.write(b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n")
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, start))


def check_a4(path, label):
    info = subprocess.run(["pdfinfo", "-box", "-f", "1", "-l", str(pages), path], capture_output=True, text=True).stdout
    boxes = re.findall(r"Page\s+\d+ MediaBox:\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)", info)
    sizes = {(round(float(x1) - float(x0)), round(float(y1) - float(y0))) for x0, y0, x1, y1 in boxes}
    if len(boxes) != pages or not sizes <= {(595, 842), (842, 595)}:
        sys.exit(f"{label}: expected {pages} A4 pages, got {len(boxes)} of sizes {sizes}")


with tempfile.TemporaryDirectory(prefix="velmora-print-bench.") as work:
    source = os.path.join(work, "in.pdf")
    make_input(source)
    ours_out, gs_out = os.path.join(work, "ours.pdf"), os.path.join(work, "gs.pdf")
    ours = best_time([bench, source, ours_out])
    peer = best_time(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                      "-dFIXEDMEDIA", "-dPDFFitPage", "-o", gs_out, source], runs=3)
    check_a4(ours_out, "print_sheet_bench")
    check_a4(gs_out, "gs")
    peak = subprocess.run([bench, source, ours_out], capture_output=True, text=True).stdout.strip()
    print(f"input: {pages} pages, {os.path.getsize(source) / 1e6:.1f} MB")
    print(f"A4 sheet:  {ours:.3f} s ({peak}), output {os.path.getsize(ours_out) / 1e6:.1f} MB")
    print(f"gs:        {peer:.3f} s, output {os.path.getsize(gs_out) / 1e6:.1f} MB")
    print(f"ratio A4 sheet / gs: {ours / peer:.2f} (goal: at most 0.5)")
