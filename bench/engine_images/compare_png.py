#!/usr/bin/env python3
"""PNG decode of a 24-megapixel RGB image: our PngImage::decode (engine_png_bench) against libpng
(libpng_decode_peer) on the same file, in the same run. Each program decodes the file from memory
five times and reports its best time and the peak memory its decoding added above the loaded file.

Usage: compare_png.py [bench build dir]   (default: build/bench)
Prints both, the time ratio ours / libpng (goal: at most 1.5) and our peak against the decoded image.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench")
ours = os.path.join(build, "bench/engine_images/engine_png_bench")
peer = os.path.join(build, "bench/engine_images/libpng_decode_peer")
WIDTH, HEIGHT = 6000, 4000


def measured(command):
    line = subprocess.run(command, capture_output=True, check=True, text=True).stdout.strip()
    return {key: float(value) for key, value in (item.split("=") for item in line.split())}


with tempfile.TemporaryDirectory() as tmp:
    image = os.path.join(tmp, "photo24mp.png")
    subprocess.run([peer, "write", image, str(WIDTH), str(HEIGHT)], check=True)
    size = os.path.getsize(image)
    # Alternate the two, twice, and keep each one's best: the machine is shared.
    runs = {"ours": [], "libpng": []}
    for _ in range(2):
        runs["ours"].append(measured([ours, image, "5"]))
        runs["libpng"].append(measured([peer, "decode", image, "5"]))

best = {name: min(results, key=lambda r: r["decode_ms"]) for name, results in runs.items()}
row_mib = WIDTH * 3 / (1024 * 1024)
print(f"image: {WIDTH} x {HEIGHT} RGB, 8 bits, {size / 1e6:.1f} MB PNG (libpng's default filters)")
for name in ("ours", "libpng"):
    r = best[name]
    print(f"{name:7s} decode {r['decode_ms']:7.1f} ms   peak above the loaded file {r['extra_peak_MiB']:6.1f} MiB"
          f"   decoded image {r['decoded_MiB']:.1f} MiB")
print(f"time ratio ours / libpng: {best['ours']['decode_ms'] / best['libpng']['decode_ms']:.2f} (goal <= 1.5)")
print(f"our peak - decoded image: {best['ours']['extra_peak_MiB'] - best['ours']['decoded_MiB']:.2f} MiB"
      f" (one row is {row_mib:.3f} MiB)")
