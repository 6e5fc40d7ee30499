#!/usr/bin/env python3
"""Builds the PDF fixtures of the document-opening tests. Run from anywhere; writes beside itself.

Hand-built files (exact structures: junk before the header, an incremental update, a hybrid file),
files written by qpdf, ghostscript and LibreOffice (when installed), and damaged copies of them.
Needs qpdf and gs.
"""
import os, re, shutil, subprocess, tempfile, zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def out(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


class Writer:
    """Appends objects and remembers where each "N G obj" starts (relative to the header)."""

    def __init__(self, junk=b"", header=b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"):
        self.junk = junk
        self.body = bytearray(header)
        self.offsets = {}

    def obj(self, number, text, stream=None, generation=0):
        self.offsets[number] = len(self.body)
        self.body += b"%d %d obj\n" % (number, generation) + text
        if stream is not None:
            self.body += b"\nstream\n" + stream + b"\nendstream"
        self.body += b"\nendobj\n"

    def table(self, numbers, trailer, free=()):
        start = len(self.body)
        rows = sorted(set(numbers) | set(free))
        self.body += b"xref\n"
        for n in rows:  # one subsection per object keeps the writer simple
            self.body += b"%d 1\n" % n
            if n in free or n == 0:
                self.body += b"0000000000 65535 f \n"
            else:
                self.body += b"%010d 00000 n \n" % self.offsets[n]
        self.body += b"trailer\n" + trailer + b"\nstartxref\n%d\n%%%%EOF\n" % start
        return start

    def bytes(self):
        return self.junk + bytes(self.body)


def page_objects(w, first_page, count, pages_number=2):
    kids = b" ".join(b"%d 0 R" % (first_page + 2 * i) for i in range(count))
    w.obj(pages_number, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, count))
    for i in range(count):
        content = zlib.compress(b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % (i + 1))
        w.obj(first_page + 2 * i, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>"
              % (pages_number, first_page + 2 * i + 1))
        w.obj(first_page + 2 * i + 1, b"<< /Length %d /Filter /FlateDecode >>" % len(content), content)


def hand_classic():
    # Seven junk bytes before the header: every stated offset counts from "%PDF-".
    w = Writer(junk=b"JUNK\r\n\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    page_objects(w, 3, 2)
    # A stream whose /Length is an indirect object defined after it.
    w.obj(7, b"<< /Length 8 0 R >>", b"indirect length payload")
    w.obj(8, b"23")
    w.table(range(0, 9), b"<< /Size 9 /Root 1 0 R >>")
    return w


def hand_update(w):
    # An incremental update: page 1's content replaced, object 7 freed.
    prev = int(re.findall(rb"startxref\n(\d+)", bytes(w.body))[-1])
    content = zlib.compress(b"BT /F1 24 Tf 72 700 Td (Updated) Tj ET")
    w.obj(4, b"<< /Length %d /Filter /FlateDecode >>" % len(content), content)
    w.table([4], b"<< /Size 9 /Root 1 0 R /Prev %d >>" % prev, free=[7])
    return w


def hand_hybrid():
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    page_objects(w, 3, 1)
    w.obj(7, b"(old value of seven)")
    older = w.table([0, 1, 2, 3, 4, 7], b"<< /Size 8 /Root 1 0 R >>")
    # Object 7 again, now inside object stream 8; cross-reference stream 9 lists both.
    members = b"(new value of seven)"
    pairs = b"7 0 "
    w.obj(8, b"<< /Type /ObjStm /N 1 /First %d /Length %d >>" % (len(pairs), len(pairs) + len(members)), pairs + members)
    stream_offset = len(w.body)
    w.offsets[9] = stream_offset
    rows = b"".join(bytes([t]) + f.to_bytes(4, "big") + g.to_bytes(1, "big")
                    for t, f, g in [(2, 8, 0), (1, w.offsets[8], 0), (1, stream_offset, 0)])
    w.body += b"9 0 obj\n<< /Type /XRef /Size 10 /W [1 4 1] /Index [7 3] /Length %d >>\nstream\n" % len(rows)
    w.body += rows + b"\nendstream\nendobj\n"
    # The newest section is a classic table naming none of them; /XRefStm points at the stream.
    w.table([], b"<< /Size 10 /Root 1 0 R /Prev %d /XRefStm %d >>" % (older, stream_offset), free=[0])
    return w


def run(*args):
    subprocess.run(args, check=True, cwd=HERE, stdout=subprocess.DEVNULL)


def damaged(source, prefix):
    data = open(os.path.join(HERE, source), "rb").read()
    start = data.rfind(b"startxref")
    out(prefix + "_tail_cut.pdf", data[:start - 40])
    xref = data.rfind(b"xref\n0 ")
    if xref > 0:
        end = data.index(b"trailer", xref)
        out(prefix + "_xref_zeroed.pdf", data[:xref] + b"\0" * (end - xref) + data[end:])
    first_line = data.index(b"\n") + 1
    out(prefix + "_offsets_shifted.pdf", data[:first_line] + b"% ten bytes\n"[:10] + data[first_line:])
    out(prefix + "_startxref_removed.pdf", re.sub(rb"startxref\s+\d+\s+", b"", data))
    out(prefix + "_repeated_headers.pdf", b"%PDF-1.4\n%PDF-1.5\n" + data)


def libreoffice(folder):
    # A text document of three pages, converted without a window and with a private profile.
    text = os.path.join(folder, "lo_text.txt")
    with open(text, "w") as f:
        for line in range(150):
            f.write(f"Line {line}: LibreOffice writes this text as a PDF of several pages.\n")
    run("soffice", f"-env:UserInstallation=file://{folder}/profile", "--headless", "--convert-to", "pdf",
        "--outdir", HERE, text)
    os.replace(os.path.join(HERE, "lo_text.pdf"), os.path.join(HERE, "libreoffice_text.pdf"))


def main():
    classic = hand_classic()
    out("hand_classic.pdf", classic.bytes())
    out("hand_update.pdf", hand_update(classic).bytes())
    out("hand_hybrid.pdf", hand_hybrid().bytes())

    with open(os.path.join(HERE, "three_pages.ps"), "w") as f:
        f.write("%!PS\n/Helvetica findfont 24 scalefont setfont\n")
        for word in ("one", "two", "three"):
            f.write(f"72 700 moveto (Page {word}) show showpage\n")
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", "gs_three.pdf", "three_pages.ps")
    os.remove(os.path.join(HERE, "three_pages.ps"))
    run("qpdf", "--object-streams=generate", "gs_three.pdf", "qpdf_objstm.pdf")
    run("qpdf", "--object-streams=disable", "--compress-streams=y", "gs_three.pdf", "qpdf_plain.pdf")
    run("qpdf", "--linearize", "gs_three.pdf", "qpdf_linear.pdf")
    damaged("qpdf_plain.pdf", "damaged_plain")
    damaged("qpdf_objstm.pdf", "damaged_objstm")
    if shutil.which("soffice"):
        with tempfile.TemporaryDirectory() as folder:
            libreoffice(folder)


main()
