#!/usr/bin/env python3
"""Merging a file with many named destinations against qpdf on the same file, in the same run.

Input, made in a temporary folder: dests.pdf, 115 pages and about 12,400 objects, laid out as
LaTeX's hyperref writes them: 6,000 named destinations (each an indirect explicit array) in a
/Dests name tree of leaves of 32 names with /Limits, and 6,000 link annotations that each go to
one of them by name (/A << /S /GoTo /D (name) >>), plus an outline of 115 items going to named
destinations. A small two-page file is merged with it, so that the many-destination file is the
imported one: every link, outline item and name is rewritten against the imported pages.

Measured (best of several runs of whole processes; ratio = ours / qpdf, below 1 is faster):
  document_model_bench --work merge out small.pdf dests.pdf   vs   qpdf --empty --pages small.pdf dests.pdf -- out.pdf

Usage: compare_merge_destinations.py [--bench path/to/document_model_bench] [--runs N]
"""
import os, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time, check, write_pdf  # noqa: E402

PAGES = 115
DESTS = 6000
LINKS = 6000
LEAF = 32


def destinations_document(path):
    objects = [None, None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]

    def add(body):
        objects.append(body)
        return len(objects)

    names = [b"section.%d.%d" % (i // 50 + 1, i % 50 + 1) for i in range(DESTS)]
    names.sort()
    pages = []
    page_numbers = [len(objects) + 1 + 2 * i for i in range(PAGES)]
    links_per_page = LINKS // PAGES + 1
    link = 0
    for p in range(PAGES):
        content = b"BT /F1 11 Tf 72 720 Td (Page %d of the many-destination file) Tj ET" % (p + 1)
        add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        pages.append(add(b""))  # filled once the link numbers are known
    dest_objects = [add(b"[%d 0 R /XYZ 72 %d null]" % (page_numbers[i % PAGES], 700 - (i % 40) * 15)) for i in range(DESTS)]
    annots_of_page = []
    for p in range(PAGES):
        refs = []
        for k in range(links_per_page):
            if link >= LINKS:
                break
            y = 700 - k * 12
            refs.append(add(b"<< /Type /Annot /Subtype /Link /Rect [72 %d 200 %d] /Border [0 0 0] "
                            b"/A << /S /GoTo /D (%s) >> >>" % (y, y + 10, names[(link * 7919) % DESTS])))
            link += 1
        annots_of_page.append(refs)
    for p, number in enumerate(pages):
        annots = b" ".join(b"%d 0 R" % r for r in annots_of_page[p])
        objects[number - 1] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                               b"/Contents %d 0 R /Annots [%s] >>" % (number - 1, annots))
    leaves = []
    for start in range(0, DESTS, LEAF):
        chunk = list(range(start, min(start + LEAF, DESTS)))
        pairs = b" ".join(b"(%s) %d 0 R" % (names[i], dest_objects[i]) for i in chunk)
        leaves.append(add(b"<< /Limits [(%s) (%s)] /Names [%s] >>" % (names[chunk[0]], names[chunk[-1]], pairs)))
    kids = b" ".join(b"%d 0 R" % leaf for leaf in leaves)
    tree = add(b"<< /Kids [%s] >>" % kids)
    outline = add(b"")
    items = []
    for p in range(PAGES):
        items.append(len(objects) + 1)
        add(b"")
    for i, number in enumerate(items):
        links = b"/Prev %d 0 R " % items[i - 1] if i else b""
        links += b"/Next %d 0 R " % items[i + 1] if i + 1 < len(items) else b""
        objects[number - 1] = (b"<< /Title (Section %d) /Parent %d 0 R %s/A << /S /GoTo /D (%s) >> >>"
                               % (i + 1, outline, links, names[(i * 53) % DESTS]))
    objects[outline - 1] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (items[0], items[-1], len(items))
    kids_of_root = b" ".join(b"%d 0 R" % n for n in pages)
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R /Names << /Dests %d 0 R >> /Outlines %d 0 R >>" % (tree, outline)
    objects[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (PAGES, kids_of_root)
    write_pdf(path, objects)
    return len(objects)


def small_document(path):
    content = b"BT /F1 11 Tf 72 720 Td (First document) Tj ET"
    write_pdf(path, [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Count 2 /Kids [5 0 R 6 0 R] >>",
                     b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                     b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
                     b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>",
                     b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"])


def main():
    bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/document_model/document_model_bench"), __doc__)
    with tempfile.TemporaryDirectory() as tmp:
        dests, small = os.path.join(tmp, "dests.pdf"), os.path.join(tmp, "small.pdf")
        objects = destinations_document(dests)
        small_document(small)
        out, peer_out = os.path.join(tmp, "out.pdf"), os.path.join(tmp, "peer.pdf")
        ours = best_time([bench, "--work", "merge", out, small, dests], runs)
        check(out, PAGES + 2)
        peer = best_time(["qpdf", "--empty", "--pages", small, dests, "--", peer_out], runs)
        print(f"input: {PAGES} pages, {objects} objects, {DESTS} named destinations, {LINKS} links and {PAGES} outline items by name")
        print(f"merge 2 + {PAGES} pages: ours {ours * 1000:.1f} ms, qpdf --empty --pages {peer * 1000:.1f} ms, "
              f"ratio ours / qpdf {ours / peer:.3f}")


if __name__ == "__main__":
    main()
