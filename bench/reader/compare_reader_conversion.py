#!/usr/bin/env python3
"""A reader tab's PDF to a ZIP of PNG page images against `pdftoppm -png -r 144` followed by `zip`,
on the same 50-page PDF (the first pages of the Valgrind manual) in the same run.

- with the viewer: reader_conversion_bench converts from an open tab whose viewer pages through
  the document meanwhile: time from the request until the preview shows, the conversion's own peak
  memory (peak less the resident memory before, the viewer's render cache already full), and the
  longest stall of the event loop, beside the same viewer's longest stall paging once through the
  document with no conversion running.
- bare: image_conversion_bench's `pages` mode, the converter alone in a process of its own, for a
  process-to-process comparison of time and peak memory.
The peer is two processes one after the other: its time is theirs together, its peak the larger.
Times are the best of `--runs` runs, memory the smallest peak.

Usage: compare_reader_conversion.py [--runs N]
"""
import os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import manuals_document  # noqa: E402

BUILD = os.path.join(ROOT, "build/bench/bench")
READER = os.path.join(BUILD, "reader/reader_conversion_bench")
BARE = os.path.join(BUILD, "conversion/image_conversion_bench")
runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 3
for tool in ("pdftoppm", "zip", "qpdf"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (scripts/install-deps)")
for program in (READER, BARE):
    if not os.path.exists(program):
        sys.exit(f"{program} is missing (cmake --preset bench, then build reader_conversion_bench and image_conversion_bench)")
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def peak_of(argv, cwd=None):
    """Seconds and peak resident MiB of one process, reaped with wait4 for its own rusage."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv} failed with {child.returncode}")
    return elapsed, usage.ru_maxrss / 1024.0, out.decode()


with tempfile.TemporaryDirectory() as tmp:
    pdf = manuals_document(tmp, pages=50)

    peer_s, peer_mib = None, None
    bare_s, bare_mib = None, None
    for run in range(runs):
        out = tempfile.mkdtemp(dir=tmp)
        pictures = os.path.join(out, "pages")
        os.mkdir(pictures)
        s1, m1, _ = peak_of(["pdftoppm", "-png", "-r", "144", pdf, os.path.join(pictures, "pagina")])
        names = sorted(os.listdir(pictures))
        s2, m2, _ = peak_of(["zip", "-q", "-0", os.path.join(out, "p.zip"), *names], cwd=pictures)
        peer_s = min(peer_s or 1e9, s1 + s2)
        peer_mib = min(peer_mib or 1e9, max(m1, m2))
        s, m, _ = peak_of([BARE, "pages", pdf, os.path.join(out, "o.zip")])
        bare_s, bare_mib = min(bare_s or 1e9, s), min(bare_mib or 1e9, m)
        if run == 0:
            ours_mb, peer_mb = os.path.getsize(os.path.join(out, "o.zip")) / 1e6, os.path.getsize(os.path.join(out, "p.zip")) / 1e6

    viewer = {}
    for _ in range(runs):
        _, _, out = peak_of([READER, pdf])
        figures = {key: float(value) for key, value in (line.split() for line in out.splitlines() if line.strip())}
        # The fastest run's figures, the stalls and memory with them.
        if figures["conversion-s"] < viewer.get("conversion-s", 1e9):
            viewer = figures

    print(f"50 pages to a ZIP of PNGs at 144 dpi ({runs} runs; peer: pdftoppm -png -r 144 + zip -0)")
    print(f"{'':28} {'ours':>9} {'peer':>9} {'ratio':>7}")
    print(f"{'bare process, s':28} {bare_s:9.3f} {peer_s:9.3f} {bare_s / peer_s:7.2f}")
    print(f"{'bare process, peak MiB':28} {bare_mib:9.1f} {peer_mib:9.1f} {bare_mib / peer_mib:7.2f}")
    print(f"{'from the tab, s':28} {viewer['conversion-s']:9.3f} {peer_s:9.3f} {viewer['conversion-s'] / peer_s:7.2f}")
    print(f"{'from the tab, added peak MiB':28} {viewer['added-peak-mib']:9.1f} {peer_mib:9.1f} {viewer['added-peak-mib'] / peer_mib:7.2f}")
    print(f"{'ZIP size, MB':28} {ours_mb:9.2f} {peer_mb:9.2f} {ours_mb / peer_mb:7.2f}")
    print(f"viewer's longest event-loop stall: {viewer['conversion-stall-ms']:.0f} ms while converting "
          f"({viewer['stalls-over-50ms']:.0f} stalls over 50 ms), {viewer['idle-stall-ms']:.0f} ms while only paging; "
          f"whole process peak {viewer['peak-rss-mib']:.0f} MiB")
