#!/usr/bin/env python3
"""The page viewer on a generated 1,000-page PDF against pdftoppm -r 144 on the same pages, in the
same run:
- first paint: a new viewer_bench process from spawn until its first page is painted from the
  finished render at 200 %, against a pdftoppm process rendering that page at 144 dpi (2x);
- one page's render: a viewer_bench process that opens the file and renders one page at 2x,
  against pdftoppm on that page; and the in-process render alone, without opening;
- scrolling one page per frame at 60 frames a second: the UI thread's time per frame (the render
  runs in the background) and the render cache's bytes and peak memory at the end.
Figures are the best of several runs; ratio = ours / pdftoppm (below 1: faster than the peer).

usage: compare_viewer.py [--bench path/to/viewer_bench] [--frames N] [--runs N] [file.pdf]
(--runs: how many runs each figure is the best of, 5 by default; more on a busy machine)"""
import os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_time, write_pdf  # noqa: E402

args = sys.argv[1:]
bench = os.path.join(ROOT, "build/bench/bench/viewer/viewer_bench")
frames = 1000
runs = 5
while args[:1] in (["--bench"], ["--frames"], ["--runs"]):
    if args[0] == "--bench":
        bench = args[1]
    elif args[0] == "--runs":
        runs = int(args[1])
    else:
        frames = int(args[1])
    args = args[2:]
if not shutil.which("pdftoppm"):
    sys.exit("pdftoppm missing (Debian package poppler-utils)")
# Every process of ours runs on the offscreen platform unless told otherwise (best_time passes the
# environment on as it is): without a display a Qt program ends at once.
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
ENV = os.environ
RUNS = runs


def long_pdf(path, pages=1000):
    """Letter pages of 50 lines of Helvetica text, a rule and a filled box each."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for page in range(pages):
        lines = [f"BT /F1 10 Tf 54 {740 - 14 * i} Td (Page {page + 1} line {i + 1}: the quick brown fox jumps over "
                 f"the lazy dog, 0123456789) Tj ET" for i in range(50)]
        content = ("\n".join(lines) + f"\n0.2 0.4 0.8 rg 54 30 {100 + page % 400} 12 re f\n0 G 54 760 m 558 760 l S\n").encode()
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       b"/Contents %d 0 R >>" % len(objects))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    write_pdf(path, objects)


def until_line(argv):
    """Seconds from spawn until the process's first line of output, best of RUNS."""
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV, text=True)
        line = process.stdout.readline()
        elapsed = time.perf_counter() - start
        process.communicate(timeout=120)
        if not line.strip():
            sys.exit(f"no output from {argv}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def values(argv):
    result = subprocess.run(argv, env=ENV, capture_output=True, text=True, check=True)
    return {k: float(v) for k, v in (line.split() for line in result.stdout.splitlines())}


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = args[0] if args else os.path.join(tmp, "long.pdf")
        if not args:
            long_pdf(path)
        peer = lambda page: ["pdftoppm", "-r", "144", "-f", str(page), "-l", str(page), path, os.path.join(tmp, "peer")]
        print(f"{os.path.basename(path)}: {os.path.getsize(path) / 1024:.0f} KiB")

        ours = until_line([bench, "paint", path])
        theirs = best_time(peer(1), RUNS)
        print(f"first paint, page 1 at 2x:   ours {ours * 1000:7.1f} ms  pdftoppm {theirs * 1000:7.1f} ms  ratio {ours / theirs:5.2f}")

        for page in (1, 500, 1000):
            subprocess.run([bench, "render", path, str(page)], env=ENV, capture_output=True, check=True)
            ours = best_time([bench, "render", path, str(page)], RUNS)
            theirs = best_time(peer(page), RUNS)
            alone = values([bench, "render-best", path, str(page), str(RUNS)])["render-ms"]
            print(f"page {page:4} render at 2x:    ours {ours * 1000:7.1f} ms  pdftoppm {theirs * 1000:7.1f} ms  ratio {ours / theirs:5.2f}"
                  f"  (render alone {alone:.1f} ms, {alone / (theirs * 1000):.2f} of pdftoppm)")

        page_ms = best_time(peer(500), RUNS) * 1000
        s = values([bench, "scroll", path, str(frames)])
        print(f"scroll {int(s['frames'])} frames, one page each: UI time per frame median {s['frame-median-ms']:.2f} ms, "
              f"p95 {s['frame-p95-ms']:.2f} ms, max {s['frame-max-ms']:.2f} ms "
              f"(median {s['frame-median-ms'] / page_ms:.3f} of pdftoppm's {page_ms:.1f} ms page); "
              f"{int(s['busy-frames'])} frames showed a stand-in")
        page_bytes = 1224 * 1584 * 4
        print(f"render cache after the scroll: {s['cache-bytes'] / 2**20:.1f} MiB in {int(s['cache-pieces'])} pieces "
              f"(budget {s['cache-budget'] / 2**20:.0f} MiB, {s['cache-bytes'] / page_bytes:.1f} pages at 2x); "
              f"peak resident {s['peak-rss-mib']:.0f} MiB")


if __name__ == "__main__":
    main()
