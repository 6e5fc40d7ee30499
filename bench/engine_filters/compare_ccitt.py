#!/usr/bin/env python3
"""G4 fax decoding of our CcittDecoder against libtiff (tiffcp -c none) on the same data, same run.

Usage: compare_ccitt.py [path/to/engine_filters_bench]   (default: build/bench/bench/engine_filters/...)
The page: an A4 page of text rendered at 300 dpi by Ghostscript (2480 x 3508), G4-coded by tiffcp.
libtiff's time per page is taken from a 20-page file less a 1-page file, so process start and the
reading of the file drop out. Prints ms per page for both and the ratio libtiff / ours (above 1:
ours is faster).
"""
import importlib.util, json, os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench/bench/engine_filters/engine_filters_bench")
for tool, package in (("tiffcp", "libtiff-tools"), ("gs", "ghostscript")):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian package {package})")

# The fixture script's TIFF writer and strip reader.
spec = importlib.util.spec_from_file_location("fixtures", os.path.join(ROOT, "testdata/engine/ccitt/make_ccitt_fixtures.py"))
fixtures_module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures_module)
fixtures = vars(fixtures_module)


def best_of(runs, command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


with tempfile.TemporaryDirectory() as tmp:
    page = os.path.join(tmp, "page.pbm")
    text = os.path.join(ROOT, "testdata/engine/open/libreoffice_text.pdf")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r300", "-sPAPERSIZE=a4",
                    "-dFIXEDMEDIA", "-dPDFFitPage", "-dFirstPage=1", "-dLastPage=1", "-o", page, text], check=True)
    raw = open(page, "rb").read()
    # "P4", comment lines, "width height", then the rows.
    lines = raw.split(b"\n")
    sizes = next(i for i, line in enumerate(lines) if i > 0 and not line.startswith(b"#"))
    width, height = map(int, lines[sizes].split())
    bits = b"\n".join(lines[sizes + 1:])

    plain = os.path.join(tmp, "plain.tif")
    coded = os.path.join(tmp, "g4.tif")
    fixtures["write_tiff"](plain, width, height, bits)
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(height), plain, coded], check=True)
    strip = os.path.join(tmp, "g4.bin")
    open(strip, "wb").write(fixtures["strip_of"](coded))
    strip_size = os.path.getsize(strip)
    pages = os.path.join(tmp, "pages.tif")
    subprocess.run(["tiffcp"] + [coded] * 20 + [pages], check=True)

    out = os.path.join(tmp, "out.tif")
    one = best_of(5, ["tiffcp", "-c", "none", coded, out])
    twenty = best_of(5, ["tiffcp", "-c", "none", pages, out])
    peer_ms = (twenty - one) / 19 * 1000

    env = dict(os.environ, VELMORA_CCITT_FILE=strip, VELMORA_CCITT_COLUMNS=str(width))
    result = subprocess.run([bench, "--benchmark_filter=decodeCcittG4", "--benchmark_format=json",
                             "--benchmark_repetitions=5"], env=env, capture_output=True, check=True, text=True)
    rows = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    ours_ms = min(b["real_time"] for b in rows)

print(f"page: {width} x {height} pixels, {strip_size} bytes of G4")
print(f"ours (CcittDecoder):  {ours_ms:7.2f} ms per page (best of 5 repetitions)")
print(f"libtiff (tiffcp):     {peer_ms:7.2f} ms per page (20 pages less 1, best of 5; writing the TIFF included)")
print(f"ratio libtiff/ours: {peer_ms / ours_ms:.2f}")
