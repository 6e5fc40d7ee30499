#!/usr/bin/env python3
"""Turning a page that holds 300 form fields, against qpdf on the same file in the same run.

Input, made in a temporary folder: form.pdf, one page with 300 text fields in a grid (values set,
DA "/Helv 0 Tf 0 g", so every field is drawn at automatic size), the form asking for appearances.

Measured (best of several runs; ratio = ours / qpdf, below 1 is faster than the peer):
  the page turned by 90, every widget drawn again, saved   vs qpdf --rotate=+90:1 --generate-appearances
Given as the benchmark's in-memory time and as a whole process (map the file, work, write the
opened bytes and the update section), timed like the peer's process.

Usage: compare_form_rotation.py [--bench path/to/document_model_bench]
"""
import os, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_benchmark_times, best_time, document_model_bench  # noqa: E402

bench = document_model_bench(ROOT)
FIELDS = 300


def make_form(path):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}
    numbers = [10 + i for i in range(FIELDS)]
    refs = b" ".join(b"%d 0 R" % n for n in numbers)
    objects[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>" % refs
    objects[4] = (b"<< /Fields [%s] /NeedAppearances true /DA (/Helv 0 Tf 0 g) "
                  b"/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>" % refs)
    for i, number in enumerate(numbers):
        x = 20 + (i % 10) * 58
        y = 20 + (i // 10) * 25
        objects[number] = (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (field%d) /V (Value %d) /F 4 /P 3 0 R "
                           b"/Rect [%d %d %d %d] /MK << /BC [0] >> >>" % (i, i, x, y, x + 55, y + 20))
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    start = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += b"%010d 00000 n \n" % offsets[number] if number in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, start)
    with open(path, "wb") as f:
        f.write(out)


with tempfile.TemporaryDirectory() as tmp:
    form, out, peer_out = (os.path.join(tmp, n) for n in ("form.pdf", "out.pdf", "qpdf_out.pdf"))
    make_form(form)
    ours = best_benchmark_times(bench, dict(os.environ, VELMORA_FORM_FILE=form))["rotate_form_page"]
    process = best_time([bench, "--work", "rotate", form, out])
    if subprocess.run(["qpdf", "--check", out], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("the turned form does not pass qpdf --check")
    peer = best_time(["qpdf", "--rotate=+90:1", "--generate-appearances", form, peer_out])
    print(f"{'measurement / peer':60} {'ours ms':>8} {'process ms':>10} {'peer ms':>8} {'ratio':>6} {'process ratio':>13}")
    label = f"rotate_form_page ({FIELDS} fields) / qpdf --rotate --generate-appearances"
    print(f"{label:60} {ours * 1000:8.1f} {process * 1000:10.1f} {peer * 1000:8.1f} {ours / peer:6.3f} {process / peer:13.3f}")
