#!/usr/bin/env python3
"""Page lookup and a one-page edit against qpdf on the same files in the same run.

Inputs, made in a temporary folder:
  flat.pdf      100,000 pages under one Pages node
  balanced.pdf  100,000 pages in a tree of fan-out 10 with /Count on every node
  large.pdf     about 100 MB: 1,000 pages, each drawing its own 100 KB Flate image
  manual.pdf    the Valgrind manual (FOP, about 400 pages) from /usr/share/doc, unzipped

Measured (best of several runs; ratio = ours / qpdf, below 1 is faster than the peer):
  every page of flat.pdf looked up in order   vs qpdf --show-npages and qpdf --show-pages
  every page of balanced.pdf in random order  vs the same two
  large.pdf: first page turned 90 and saved   vs qpdf large.pdf out.pdf
  manual.pdf: every page captured, pasted onto its own A4 page and flattened (the print sheet)
                                              vs qpdf blank.pdf --overlay manual.pdf -- out.pdf
                                                 (each page made a form XObject drawn on another page)
Each is given twice: as the benchmark's in-memory time, and as a whole process (map the file,
work, write the output) timed like the peer's process. The in-memory save is the update section
alone (the cost of the change); the process writes the opened bytes and then that section.

Usage: compare_document.py [--bench path/to/document_model_bench]
"""
import gzip, os, random, shutil, subprocess, sys, tempfile, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_benchmark_times, best_time, document_model_bench  # noqa: E402

bench = document_model_bench(ROOT)

PAGES = 100_000


class Writer:
    """Objects written in order with a classic cross-reference table."""

    def __init__(self, path):
        self.out = open(path, "wb")
        self.out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        self.offsets = {}

    def add(self, number, body):
        self.offsets[number] = self.out.tell()
        self.out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")

    def close(self, root):
        start = self.out.tell()
        size = max(self.offsets) + 1
        rows = [b"0000000000 65535 f \n"] + [b"%010d 00000 n \n" % self.offsets[n] for n in range(1, size)]
        self.out.write(b"xref\n0 %d\n" % size + b"".join(rows))
        self.out.write(b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, start))
        self.out.close()


def page_body(parent, content):
    return b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (parent, content)


def make_flat(path):
    w = Writer(path)
    w.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.add(3, b"<< /Length 8 >>\nstream\n0 0 m S\n\nendstream")
    kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(PAGES))
    w.add(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (PAGES, kids))
    for i in range(PAGES):
        w.add(4 + i, page_body(2, 3))
    w.close(1)


def make_balanced(path, fanout=10):
    w = Writer(path)
    w.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.add(3, b"<< /Length 8 >>\nstream\n0 0 m S\n\nendstream")
    numbers = iter(range(4, 10 ** 9))

    def node(number, parent, first, count):
        if count == 1:
            w.add(number, page_body(parent, 3))
            return
        step = 1
        while step * fanout < count:
            step *= fanout
        kids = []
        for start in range(first, first + count, step):
            kid = next(numbers)
            kids.append(kid)
            node(kid, number, start, min(step, first + count - start))
        parent_entry = b" /Parent %d 0 R" % parent if parent else b""
        w.add(number, b"<< /Type /Pages%s /Count %d /Kids [%s] >>" % (parent_entry, count, b" ".join(b"%d 0 R" % k for k in kids)))

    node(2, 0, 0, PAGES)
    w.close(1)


def make_blank_a4(path, pages):
    w = Writer(path)
    w.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.add(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % (3 + i) for i in range(pages))))
    for i in range(pages):
        w.add(3 + i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << >> >>")
    w.close(1)


def make_large(path, pages=1000, image_bytes=100_000):
    rng = random.Random(7)
    w = Writer(path)
    w.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    side = int(image_bytes ** 0.5)
    kids = []
    for i in range(pages):
        base = 3 + 3 * i
        data = zlib.compress(rng.randbytes(side * side), 1)
        w.add(base, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                    b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream")
        content = b"q 500 0 0 500 50 150 cm /Im0 Do Q"
        w.add(base + 1, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        w.add(base + 2, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 %d 0 R >> >> "
                        b"/Contents %d 0 R >>" % (base, base + 1))
        kids.append(base + 2)
    w.add(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids)))
    w.close(1)


with tempfile.TemporaryDirectory() as tmp:
    flat, balanced, large, manual, blank = (os.path.join(tmp, n) for n in ("flat.pdf", "balanced.pdf", "large.pdf", "manual.pdf", "blank.pdf"))
    make_flat(flat)
    make_balanced(balanced)
    make_large(large)
    with gzip.open("/usr/share/doc/valgrind/valgrind_manual.pdf.gz") as source, open(manual, "wb") as target:
        shutil.copyfileobj(source, target)
    manual_pages = int(subprocess.run(["qpdf", "--show-npages", manual], capture_output=True, text=True, check=True).stdout)
    make_blank_a4(blank, manual_pages)
    for path in (flat, balanced, large, manual):
        count = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True, check=True).stdout.strip()
        print(f"{os.path.basename(path)}: {os.path.getsize(path) / 1e6:.1f} MB, {count} pages")

    env = dict(os.environ, VELMORA_FLAT_FILE=flat, VELMORA_BALANCED_FILE=balanced, VELMORA_LARGE_FILE=large,
               VELMORA_SNAPSHOT_FILE=manual)
    ours = best_benchmark_times(bench, env)

    out = os.path.join(tmp, "out.pdf")
    rows = []
    for name, mode, path in (("sequential_lookup_flat", "sequential", flat), ("random_lookup_balanced", "random", balanced)):
        process = best_time([bench, "--work", mode, path])
        npages = best_time(["qpdf", "--show-npages", path])
        pages = best_time(["qpdf", "--show-pages", path])
        rows.append((name + " / qpdf --show-npages", ours[name], process, npages))
        rows.append((name + " / qpdf --show-pages", ours[name], process, pages))
    process = best_time([bench, "--work", "rotate", large, out])
    if subprocess.run(["qpdf", "--check", out], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("the rotated file does not pass qpdf --check")
    rewrite = best_time(["qpdf", large, os.path.join(tmp, "qpdf_out.pdf")], runs=3)
    rows.append(("rotate_and_save_large / qpdf in out", ours["rotate_and_save_large"], process, rewrite))
    process = best_time([bench, "--work", "snapshot", manual, out], runs=3)
    if subprocess.run(["qpdf", "--check", out], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("the print sheet does not pass qpdf --check")
    overlay = best_time(["qpdf", blank, "--overlay", manual, "--", os.path.join(tmp, "overlay.pdf")], runs=3)
    rows.append((f"snapshot_every_page ({manual_pages} p) / qpdf --overlay", ours["snapshot_every_page"], process, overlay))
    print(f"print sheet per page: ours {ours['snapshot_every_page'] / manual_pages * 1000:.2f} ms, "
          f"qpdf --overlay {overlay / manual_pages * 1000:.2f} ms")

    print(f"{'measurement / peer':52} {'ours ms':>8} {'process ms':>10} {'peer ms':>8} {'ratio':>6} {'process ratio':>13}")
    for label, memory, process, peer in rows:
        print(f"{label:52} {memory * 1000:8.1f} {process * 1000:10.1f} {peer * 1000:8.1f} {memory / peer:6.3f} {process / peer:13.3f}")
    print("ratio: in-memory time / peer process; process ratio: our whole process / peer process")
