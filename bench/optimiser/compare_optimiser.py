#!/usr/bin/python3
"""Output size and time of the document optimiser against its peers, in the same run, on twenty real
PDFs of mixed producers (groff, CUPS, pdfTeX, Apache FOP, DocBook, LibreOffice, Ghostscript):

  lossless: optimiser_bench normal         vs  qpdf --object-streams=generate --recompress-flate --compression-level=9
  lossy:    optimiser_strong_bench strong  vs  gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook
            (with the PSNR of the first eight pages rendered, against the input's)

Each time is the median of N runs (default 3) of the whole process, the tools taking turns; the
lossless time ratio is given per file and as the median over the files (goal: at most 1.0), and
every lossless output is checked to be no larger than qpdf's.

Usage: compare_optimiser.py [--bench PATH] [--runs N] [--lossless]   (--lossless: no lossy runs)
"""
import gzip, math, os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import bench_and_runs  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
SOURCES = [
    "/usr/share/doc/groff-base/examples/mom/letter.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/penguin.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/typesetting.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/mon_premier_doc.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/sample_docs.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/slide-demo.pdf.gz",
    "/usr/share/doc/groff-base/pdf/automake.pdf.gz",
    "/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz",
    "/usr/share/cups/data/default-testpage.pdf",
    "/usr/share/cups/data/form_english.pdf",
    "/usr/share/cups/data/form_russian.pdf",
    "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/bzip2/manual.pdf.gz",
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
    "/usr/share/doc/nettle-dev/nettle.pdf.gz",
    "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
    "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
    os.path.join(ROOT, "testdata/engine/open/libreoffice_text.pdf"),
]


def unpack(path, folder):
    target = os.path.join(folder, os.path.basename(path).removesuffix(".gz"))
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as src, open(target, "wb") as out:
        out.write(src.read())
    return target


def pages_rgb(path, dpi=36, pages=8):
    """The first `pages` pages rendered by pdftoppm: a list of (width, height, bytes)."""
    data = subprocess.run(["pdftoppm", "-r", str(dpi), "-l", str(pages), path], capture_output=True, check=True).stdout
    pages, at = [], 0
    while at < len(data):
        fields, pos = [], at
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        width, height = int(fields[1]), int(fields[2])
        pos += 1
        pages.append((width, height, data[pos:pos + width * height * 3]))
        at = pos + width * height * 3
    return pages


def psnr(original, other):
    """PSNR in dB over the first pages; None when the page sizes differ."""
    a, b = pages_rgb(original), pages_rgb(other)
    if len(a) != len(b) or any(x[:2] != y[:2] for x, y in zip(a, b)):
        return None
    squared = count = 0
    for (_, _, x), (_, _, y) in zip(a, b):
        squared += sum((p - q) * (p - q) for p, q in zip(x, y))
        count += len(x)
    return 99.0 if squared == 0 else 10 * math.log10(255 * 255 / (squared / count))


def median_times(commands, runs):
    """Seconds per command: the median of `runs` runs of each whole process, the commands taking
    turns so that a busy moment of the machine falls on all of them alike."""
    times = {k: [] for k in commands}
    for _ in range(runs):
        for k, argv in commands.items():
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            times[k].append(time.perf_counter() - start)
    return {k: statistics.median(v) for k, v in times.items()}


def checked(path):
    return subprocess.run(["qpdf", "--check", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def main():
    lossless_only = "--lossless" in sys.argv
    if lossless_only:
        sys.argv.remove("--lossless")
    bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/optimiser/optimiser_bench"), __doc__)
    strong_bench = os.path.join(os.path.dirname(bench), "optimiser_strong_bench")
    for tool in ("qpdf", "gs", "pdftoppm"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing (scripts/install-deps)")
    totals = dict(input=0, ours=0, qpdf=0, strong=0, gs=0, t_ours=0.0, t_qpdf=0.0, t_strong=0.0, t_gs=0.0)
    larger, low_psnr, ratios, larger_than_qpdf = [], [], [], []
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'file':32} {'input':>9} {'ours':>9} {'qpdf':>9} {'strong':>9} {'gs':>9} {'psnr s':>6} {'psnr gs':>7}"
              f" {'t ours/qpdf':>11} {'t strong/gs':>11}")
        for source in SOURCES:
            if not os.path.exists(source):
                print(f"missing {source}")
                continue
            path = unpack(source, folder)
            outputs = {k: os.path.join(folder, k + ".pdf") for k in ("ours", "qpdf", "strong", "gs")}
            commands = {
                "ours": [bench, "normal", path, outputs["ours"]],
                "qpdf": ["qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", path,
                         outputs["qpdf"]],
            }
            lossy = {
                "strong": [strong_bench, "strong", path, outputs["strong"]],
                "gs": ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                       "-o", outputs["gs"], path],
            }
            times = median_times(commands, runs)
            if lossless_only:
                for k in lossy:
                    shutil.copyfile(path, outputs[k])
                    times[k] = times["qpdf"]
            else:
                times.update(median_times(lossy, runs))
            sizes = {k: os.path.getsize(v) for k, v in outputs.items()}
            size = os.path.getsize(path)
            for k in ("ours",) if lossless_only else ("ours", "strong"):
                if not checked(outputs[k]):
                    sys.exit(f"{k} output of {source} does not pass qpdf --check")
            if sizes["ours"] > size or sizes["strong"] > size:
                larger.append(source)
            if sizes["ours"] > sizes["qpdf"]:
                larger_than_qpdf.append(source)
            ratios.append(times["ours"] / times["qpdf"])
            p_strong, p_gs = psnr(path, outputs["strong"]), psnr(path, outputs["gs"])
            if p_strong is not None and p_strong < 35:
                low_psnr.append(source)
            totals["input"] += size
            for k in ("ours", "qpdf", "strong", "gs"):
                totals[k] += sizes[k]
                totals["t_" + k] += times[k]
            fmt = lambda p: "-" if p is None else f"{p:.1f}"
            print(f"{os.path.basename(path)[:32]:32} {size:9} {sizes['ours']:9} {sizes['qpdf']:9} {sizes['strong']:9} "
                  f"{sizes['gs']:9} {fmt(p_strong):>6} {fmt(p_gs):>7} {times['ours'] / times['qpdf']:11.2f} "
                  f"{times['strong'] / times['gs']:11.2f}")
    print()
    print(f"lossless size ours/qpdf over the set: {totals['ours'] / totals['qpdf']:.3f} (goal <= 0.95); "
          f"ours/input {totals['ours'] / totals['input']:.3f}; time ours/qpdf {totals['t_ours'] / totals['t_qpdf']:.2f}")
    print(f"lossy size strong/gs over the set: {totals['strong'] / totals['gs']:.3f} (goal <= 1); "
          f"time strong/gs {totals['t_strong'] / totals['t_gs']:.2f} (goal <= 0.5)")
    print(f"outputs larger than the input: {larger or 'none'}; strong outputs under 35 dB: {low_psnr or 'none'}")
    print(f"lossless time ours/qpdf, median over {len(ratios)} files: {statistics.median(ratios):.2f} (goal <= 1.0); "
          f"outputs larger than qpdf's: {larger_than_qpdf or 'none'}")


if __name__ == "__main__":
    main()
