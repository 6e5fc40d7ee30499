#!/usr/bin/env python3
"""PDF to Word on the application side (pdf_to_docx_bench) against LibreOffice's PDF import
(`soffice --infilter=writer_pdf_import --convert-to docx`, a fresh profile each run), on the same
files in the same run.

Files: the LibreOffice letter and the groff page of the engine's fixtures, and a 120-page PDF of
the letter repeated 40 times (qpdf). Each line: pages per second of each (best of `--runs`), the
time ratio ours / LibreOffice (goal: at most 0.3) and the peak-memory ratio (goal: below 1), peak
memory being the largest resident set of the process tree as GNU time reports it.

Usage: compare_pdf_to_docx.py [--bench path/to/pdf_to_docx_bench] [--runs N]
"""
import os, re, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/conversion/pdf_to_docx_bench"), __doc__)
soffice = shutil.which("soffice")
for tool in ("qpdf", "pdfinfo"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (scripts/install-deps)")
if not soffice or not os.path.exists(bench) or not os.path.exists("/usr/bin/time"):
    sys.exit("soffice, /usr/bin/time (Debian package time) or the bench program (cmake --preset bench) is missing")
FIXTURES = os.path.join(ROOT, "testdata/engine")


def pages_of(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def measured(make_argv, folder):
    """Best wall-clock seconds and largest peak resident kilobytes over `runs` runs."""
    best, peak = None, 0
    for _ in range(runs):
        out = tempfile.mkdtemp(dir=folder)
        argv = ["/usr/bin/time", "-f", "%M", *make_argv(out)]
        start = time.perf_counter()
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{argv} failed: {done.stderr}")
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, int(done.stderr.strip().splitlines()[-1]))
    return best, peak


def ours(source):
    return lambda out: [bench, source, os.path.join(out, "result.docx")]


def libreoffice(source):
    return lambda out: [soffice, f"-env:UserInstallation=file://{out}/profile/", "--headless",
                        "--infilter=writer_pdf_import", "--convert-to", "docx", "--outdir", out, source]


with tempfile.TemporaryDirectory() as tmp:
    letter = os.path.join(FIXTURES, "open/libreoffice_text.pdf")
    many = os.path.join(tmp, "many.pdf")
    subprocess.run(["qpdf", "--empty", "--pages", *([letter] * 40), "--", many], check=True)
    cases = [letter, os.path.join(FIXTURES, "groff_standard14.pdf"), many]
    print(f"{'file':26} {'pages':>5} {'ours p/s':>9} {'LO p/s':>8} {'time':>6} {'ours MB':>8} {'LO MB':>7} {'memory':>7}")
    for source in cases:
        pages = pages_of(source)
        our_time, our_peak = measured(ours(source), tmp)
        lo_time, lo_peak = measured(libreoffice(source), tmp)
        print(f"{os.path.basename(source):26} {pages:5d} {pages / our_time:9.2f} {pages / lo_time:8.2f} "
              f"{our_time / lo_time:6.2f} {our_peak / 1024:8.1f} {lo_peak / 1024:7.1f} {our_peak / lo_peak:7.2f}")
