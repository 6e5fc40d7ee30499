#!/usr/bin/env python3
"""Office documents to PDF through the host's LibreOffice route against a bare
`soffice --headless --convert-to pdf` with a fresh profile, on the same files in the same run.

Conversions: the DOCX, XLSX and PPTX fixtures of testdata/conversion. Previews: a one-page and a
20-page DOCX (the 20-page one is made by LibreOffice in a temporary folder before timing).
Each line: best of `--runs` wall-clock seconds, ours and the peer's, and ours / peer (above 1:
the route's own work, the copy, the checks and the publishing, costs that much on top).

Usage: compare_office.py [--bench path/to/office_to_pdf_bench] [--runs N]
"""
import os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = sys.argv[1:]
bench = os.path.join(ROOT, "build/bench/bench/conversion/office_to_pdf_bench")
runs = 3
while args:
    if args[0] == "--bench":
        bench, args = args[1], args[2:]
    elif args[0] == "--runs":
        runs, args = int(args[1]), args[2:]
    else:
        sys.exit(__doc__)
soffice = shutil.which("soffice")
if not soffice or not os.path.exists(bench):
    sys.exit("soffice (Debian's LibreOffice packages) or the bench program (cmake --preset bench) is missing")
FIXTURES = os.path.join(ROOT, "testdata/conversion")


def best(make_argv, folder):
    """Best wall-clock seconds of `runs` runs; each run gets a fresh output folder."""
    times = []
    for run in range(runs):
        out = tempfile.mkdtemp(dir=folder)
        argv = make_argv(out)
        start = time.perf_counter()
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit(f"{argv} failed: {done.stderr.decode(errors='replace')}")
    return min(times)


def peer(source):
    """The bare conversion: a fresh profile of its own, as our route gives each call."""
    return lambda out: [soffice, f"-env:UserInstallation=file://{out}/profile/", "--headless",
                        "--convert-to", "pdf", "--outdir", out, source]


def twenty_page_docx(folder):
    pages = "".join(
        f'<text:p text:style-name="{"Break" if i else "Standard"}">Page {i + 1}: '
        + "the quick brown fox jumps over the lazy dog. " * 40 + "</text:p>" for i in range(20))
    fodt = os.path.join(folder, "twenty.fodt")
    with open(fodt, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
                'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
                'xmlns:fo="urn:oasis:names:xsl-formatting-objects:xmlns:xsl-fo-compatible:1.0" '
                'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" '
                'office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>'
                '<style:style style:name="Break" style:family="paragraph"><style:paragraph-properties '
                'fo:break-before="page"/></style:style></office:automatic-styles><office:body><office:text>'
                + pages + '</office:text></office:body></office:document>\n')
    subprocess.run([soffice, f"-env:UserInstallation=file://{folder}/profile/", "--headless", "--convert-to",
                    "docx", "--outdir", folder, fodt], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(folder, "twenty.docx")


with tempfile.TemporaryDirectory() as tmp:
    cases = [("convert", os.path.join(FIXTURES, name)) for name in ("letter.docx", "ledger.xlsx", "slides.pptx")]
    cases += [("preview", os.path.join(FIXTURES, "letter.docx")), ("preview", twenty_page_docx(tmp))]
    print(f"{'case':34} {'ours s':>8} {'soffice s':>10} {'ratio':>6}")
    for mode, source in cases:
        ours = best(lambda out: [bench, mode, source, os.path.join(out, "result.pdf")], tmp)
        theirs = best(peer(source), tmp)
        print(f"{mode + ' ' + os.path.basename(source):34} {ours:8.2f} {theirs:10.2f} {ours / theirs:6.2f}")
