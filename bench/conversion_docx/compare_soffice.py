#!/usr/bin/env python3
"""The host's PDF-to-DOCX conversion against LibreOffice's PDF import: the same PDFs (text on
fixed-size pages, text on mixed page sizes that flow, and scans), 10 and 50 pages each, turned
into DOCX by ours (conversion_docx_bench) and by `soffice --headless --infilter=writer_pdf_import
--convert-to docx` with a private profile. Pages per second from the best of the runs (2 for text,
1 for scans: recognition takes long on both sides), peak memory as the largest resident set of
each process and its children. Same run.

Usage: compare_soffice.py [bench build dir]   (default: build/bench)
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench_support import bench_program  # noqa: E402

ours = bench_program("conversion_docx", "conversion_docx_bench", {"soffice": "libreoffice-writer"})

# Runs a command in its own interpreter and reports the peak resident set in KiB of it and every
# process it waited for.
PEAK = ("import resource, subprocess, sys\n"
        "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")


def timed(argv, prepare, runs):
    best = None
    peak = 0
    for _ in range(runs):
        prepare()
        start = time.perf_counter()
        out = subprocess.run([sys.executable, "-c", PEAK, *argv], capture_output=True, text=True, check=True).stdout
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, int(out.split()[-1]))
    return best, peak


with tempfile.TemporaryDirectory() as tmp:
    profile = "file://" + os.path.join(tmp, "profile")
    # LibreOffice's first start builds its profile: not part of any figure.
    warm = os.path.join(tmp, "warm.pdf")
    subprocess.run([ours, "--write", "fixed", "1", warm], check=True)
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--infilter=writer_pdf_import",
                    "--convert-to", "docx", "--outdir", os.path.join(tmp, "warm"), warm],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    print(f"{'document':<16}{'ours pages/s':>14}{'soffice pages/s':>17}{'ours MiB':>10}{'soffice MiB':>13}"
          f"{'speed ratio':>13}{'memory ratio':>14}")
    for kind in ("fixed", "flowing", "scanned"):
        for pages in (10, 50):
            pdf = os.path.join(tmp, f"{kind}-{pages}.pdf")
            subprocess.run([ours, "--write", kind, str(pages), pdf], check=True)
            docx = os.path.join(tmp, f"{kind}-{pages}.docx")
            outdir = os.path.join(tmp, f"soffice-{kind}-{pages}")
            runs = 1 if kind == "scanned" else 2

            def remove_ours():
                if os.path.exists(docx):
                    os.remove(docx)

            our_time, our_peak = timed([ours, "--convert", pdf, docx], remove_ours, runs)
            peer_time, peer_peak = timed(["soffice", f"-env:UserInstallation={profile}", "--headless",
                                          "--infilter=writer_pdf_import", "--convert-to", "docx", "--outdir", outdir, pdf],
                                         lambda: None, runs)
            ours_rate = pages / our_time
            peer_rate = pages / peer_time
            print(f"{kind + ' ' + str(pages):<16}{ours_rate:>14.2f}{peer_rate:>17.2f}{our_peak / 1024:>10.0f}"
                  f"{peer_peak / 1024:>13.0f}{ours_rate / peer_rate:>13.2f}{our_peak / peer_peak:>14.2f}")
    print("speed ratio: ours / soffice pages per second (above 1: ours faster); "
          "memory ratio: ours / soffice peak (below 1: ours smaller)")
