#!/usr/bin/env python3
"""The profile photo's preparation (profile_photo_bench, one process a run) beside ImageMagick's
`convert IN -resize 512x512 -quality 88 OUT` on the same files in the same run: a 4,000 x 3,000
JPEG photo and a 16,384 x 3,906 PNG, the largest picture the preparation allows. Prints the best
time of five runs and the largest peak resident size of each, and their ratios (ours / convert).
Both read the file, decode it whole, reduce the longest side to 512 and write a JPEG at quality 88;
ours also validates the headers, applies the EXIF orientation and flattens onto white.

    bench/account/compare_profile_photo.py [BUILD_DIR]   (default build/bench)
"""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import bench_program, best_process, peak_launcher  # noqa: E402

bench = bench_program("account", "profile_photo_bench", {"convert": "imagemagick"})

with tempfile.TemporaryDirectory() as folder:
    launcher = peak_launcher(folder)
    # ImageMagick's own policy stops at 16,000 pixels a side and 256 MiB; the comparison needs the
    # largest allowed picture, so both tools get the same generous limits.
    policy = os.path.join(folder, "policy")
    os.makedirs(policy)
    with open(os.path.join(policy, "policy.xml"), "w") as f:
        f.write('<policymap><policy domain="resource" name="width" value="64KP"/><policy domain="resource" name="height" value="64KP"/>'
                '<policy domain="resource" name="area" value="1GP"/><policy domain="resource" name="memory" value="4GiB"/>'
                '<policy domain="resource" name="disk" value="8GiB"/></policymap>\n')
    env = dict(os.environ, MAGICK_CONFIGURE_PATH=policy)
    photo = os.path.join(folder, "photo.jpg")
    wide = os.path.join(folder, "wide.png")
    subprocess.run(["convert", "-size", "4000x3000", "gradient:#2050c0-#e0a030", "-attenuate", "0.3", "+noise", "Gaussian",
                    "-quality", "92", photo], check=True, env=env)
    subprocess.run(["convert", "-size", "16384x3906", "gradient:#2050c0-#e0a030", "-alpha", "set", "-channel", "A", "-evaluate", "set", "80%",
                    "+channel", "-depth", "8", wide], check=True, env=env)
    for name, source in (("4,000 x 3,000 JPEG", photo), ("16,384 x 3,906 PNG", wide)):
        ours_out = os.path.join(folder, "ours.jpg")
        peer_out = os.path.join(folder, "peer.jpg")
        ours_s, ours_peak = best_process(launcher, [bench, source, ours_out])
        peer_s, peer_peak = best_process(launcher, ["convert", source, "-resize", "512x512", "-quality", "88", peer_out], env=env)
        sizes = [subprocess.run(["identify", "-format", "%wx%h", p], capture_output=True, text=True, env=env).stdout for p in (ours_out, peer_out)]
        print(f"{name} ({os.path.getsize(source) / 1e6:.1f} MB): ours {ours_s:.3f} s, {ours_peak / 2**20:.0f} MiB -> {sizes[0]}; "
              f"convert {peer_s:.3f} s, {peer_peak / 2**20:.0f} MiB -> {sizes[1]}")
        print(f"  ratio time {ours_s / peer_s:.2f}, peak memory {ours_peak / peer_peak:.2f}")
