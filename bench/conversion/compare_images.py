#!/usr/bin/env python3
"""Images to PDF and PDF pages to a ZIP of pictures on the application side (image_conversion_bench)
against the peer tools, on the same files in the same run.

- images to PDF: twelve 2400 x 1600 JPEG photographs, and six 1600 x 1200 PNG scans, against
  `img2pdf` at 150 dpi: time ratio ours / img2pdf (goal: at most 1) and size ratio (goal: at
  most 1.01 on the JPEGs, which both embed unchanged).
- page images: a 40-page PDF (the LibreOffice letter repeated) at scale 2, against
  `pdftoppm -r 144 -png` followed by `zip -q -0` of the pictures: time ratio (goal: at most 1).

Every figure is the best of `--runs` runs.

Usage: compare_images.py [--bench path/to/image_conversion_bench] [--runs N]
"""
import glob, os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs  # noqa: E402

bench, runs = bench_and_runs(os.path.join(ROOT, "build/bench/bench/conversion/image_conversion_bench"), __doc__)
for tool in ("img2pdf", "pdftoppm", "zip", "qpdf", "convert"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (scripts/install-deps)")
if not os.path.exists(bench):
    sys.exit("the bench program is missing (cmake --preset bench, then build image_conversion_bench)")
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def best(make_steps, folder):
    """Best wall-clock seconds of `runs` runs of a list of commands run one after another, and the
    path of the last run's output."""
    fastest, output = None, None
    for _ in range(runs):
        out = tempfile.mkdtemp(dir=folder)
        steps, output = make_steps(out)
        start = time.perf_counter()
        for argv, cwd in steps:
            done = subprocess.run(argv, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit(f"{argv} failed: {done.stderr}")
        elapsed = time.perf_counter() - start
        fastest = elapsed if fastest is None else min(fastest, elapsed)
    return fastest, output


def pictures(folder, count, size, extension):
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"picture-{i:02d}.{extension}")
        subprocess.run(["convert", "-size", size, f"plasma:fractal", "-seed", str(i), "-quality", "88", path], check=True,
                       stderr=subprocess.DEVNULL)
        paths.append(path)
    return paths


with tempfile.TemporaryDirectory() as tmp:
    jpegs = pictures(tmp, 12, "2400x1600", "jpg")
    pngs = pictures(tmp, 6, "1600x1200", "png")
    print(f"{'case':22} {'ours s':>7} {'peer s':>7} {'time':>6} {'ours MB':>8} {'peer MB':>8} {'size':>6}")
    for name, images in (("12 JPEG to PDF", jpegs), ("6 PNG to PDF", pngs)):
        ours_s, ours_out = best(lambda out: ([([bench, "images", os.path.join(out, "o.pdf"), *images], None)],
                                             os.path.join(out, "o.pdf")), tmp)
        peer_s, peer_out = best(lambda out: ([(["img2pdf", "--imgsize", "150dpi", "-o", os.path.join(out, "p.pdf"), *images], None)],
                                             os.path.join(out, "p.pdf")), tmp)
        ours_mb, peer_mb = os.path.getsize(ours_out) / 1e6, os.path.getsize(peer_out) / 1e6
        print(f"{name:22} {ours_s:7.3f} {peer_s:7.3f} {ours_s / peer_s:6.2f} {ours_mb:8.2f} {peer_mb:8.2f} {ours_mb / peer_mb:6.3f}")

    letter = os.path.join(ROOT, "testdata/engine/open/libreoffice_text.pdf")
    many = os.path.join(tmp, "many.pdf")
    subprocess.run(["qpdf", "--empty", "--pages", *([letter] * 40), "--", many], check=True)

    def peer_steps(out):
        pictures_dir = os.path.join(out, "pages")
        os.mkdir(pictures_dir)
        # The pictures' names are only known once pdftoppm ran: sh expands them for zip.
        return ([(["pdftoppm", "-r", "144", "-png", many, os.path.join(pictures_dir, "pagina")], None),
                 (["sh", "-c", 'exec zip -q -0 "$0" pagina-*.png', os.path.join(out, "p.zip")], pictures_dir)],
                os.path.join(out, "p.zip"))

    ours_s, ours_out = best(lambda out: ([([bench, "pages", many, os.path.join(out, "o.zip")], None)], os.path.join(out, "o.zip")), tmp)
    peer_s, peer_out = best(peer_steps, tmp)
    ours_mb, peer_mb = os.path.getsize(ours_out) / 1e6, os.path.getsize(peer_out) / 1e6
    print(f"{'40 pages to PNG ZIP':22} {ours_s:7.3f} {peer_s:7.3f} {ours_s / peer_s:6.2f} {ours_mb:8.2f} {peer_mb:8.2f} {ours_mb / peer_mb:6.3f}")
