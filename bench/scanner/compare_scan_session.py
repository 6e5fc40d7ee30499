#!/usr/bin/env python3
"""A scan session against scanimage on SANE's test backend, in the same run.

The backend is enabled in a private SANE_CONFIG_DIR, with one device whose glass takes an A4 page
and the colour test picture, for both programs.

Measured (best of several whole-process runs; ratio = ours / peer, below 1 is faster or smaller):
  scanner_bench session 1    one colour A4 page at 300 dpi through the session: from the scan
                             button to the JPEG the session holds (the program times this itself)
  scanimage -d test --mode Color --resolution 300 --format=jpeg -x 210 -y 297
  scanner_bench session 25   the peak memory of a session of 25 such captures (one raster at a time;
                             the PDF budget refuses the pages past about 30 MiB of JPEG, each capture
                             still runs whole), beside scanimage's peak for its one page

Usage: compare_scan_session.py [--bench path/to/scanner_bench] [--runs N]
"""
import os, re, shutil, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import bench_and_runs, best_time  # noqa: E402

bench, RUNS = bench_and_runs(os.path.join(ROOT, "build/bench/bench/scanner/scanner_bench"), __doc__, runs=5)
for tool, package in (("scanimage", "sane-utils"), ("time", "time")):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian package {package})")

TEST_CONF = """number_of_devices 1
mode Color
depth 8
hand-scanner false
three-pass false
three-pass-order RGB
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution 300.0
test-picture "Color pattern"
invert-endianess false
read-limit false
read-limit-size 1
read-delay false
read-delay-duration 1000
read-status-code "Default"
fuzzy-parameters false
ppl-loss 0
non-blocking false
select-fd false
enable-test-options false
geometry_min 0.0
geometry_max 300.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 210.0
br_y 297.0
"""


def run_line(argv, env):
    return subprocess.run(argv, env=env, capture_output=True, text=True, check=True).stdout


def best_session(env, pages, runs):
    """The fastest run's figures of `scanner_bench session <pages>`."""
    best = None
    for _ in range(runs):
        line = run_line([bench, "session", str(pages)], env)
        figures = {key: float(value) for key, value in re.findall(r"(\w+)=([0-9.]+)", line)}
        if best is None or figures["first_page_seconds"] < best["first_page_seconds"]:
            best = figures
    return best


def peak_kib(argv, env, stdout):
    """Peak resident memory of one run, in KiB, as GNU time reports it."""
    with open(stdout, "wb") as out:
        result = subprocess.run(["time", "-f", "%M", *argv], env=env, stdout=out, stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


with tempfile.TemporaryDirectory(prefix="velmora-scan-session-bench.") as work:
    config = os.path.join(work, "sane")
    os.mkdir(config, 0o700)
    with open(os.path.join(config, "dll.conf"), "w") as f:
        f.write("test\n")
    with open(os.path.join(config, "test.conf"), "w") as f:
        f.write(TEST_CONF)
    env = {"SANE_CONFIG_DIR": config, "PATH": "/usr/bin:/bin", "HOME": work, "XDG_RUNTIME_DIR": work}

    page_jpg = os.path.join(work, "scanimage.jpg")
    peer = ["scanimage", "-d", "test", "--mode", "Color", "--resolution", "300", "--format=jpeg", "-x", "210", "-y", "297",
            "-o", page_jpg]
    subprocess.run(peer, env=env, check=True)
    peer_seconds = best_time(["env", f"SANE_CONFIG_DIR={config}", "PATH=/usr/bin:/bin", *peer], RUNS)
    peer_peak = peak_kib(peer, env, os.devnull)

    ours_one = best_session(env, 1, RUNS)
    ours_process = best_time(["env", f"SANE_CONFIG_DIR={config}", "PATH=/usr/bin:/bin", f"HOME={work}",
                              f"XDG_RUNTIME_DIR={work}", bench, "session", "1"], RUNS)
    ours_25 = best_session(env, 25, 1)

    print(f"page: colour A4 at 300 dpi from SANE's test backend (2480 x 3508); scanimage JPEG {os.path.getsize(page_jpg)} bytes")
    print(f"session, one page from the scan button to the held JPEG: {ours_one['first_page_seconds']:.3f} s;"
          f" whole process {ours_process:.3f} s")
    print(f"scanimage --format=jpeg: whole process {peer_seconds:.3f} s; peak {peer_peak / 1024:.0f} MiB")
    print(f"ratio one page ours / scanimage: work alone {ours_one['first_page_seconds'] / peer_seconds:.2f},"
          f" whole process {ours_process / peer_seconds:.2f}")
    print(f"25-capture session ({ours_25['pages']:.0f} pages held): {ours_25['session_seconds']:.3f} s, peak {ours_25['peak_rss_MiB']:.0f} MiB"
          f" (one page: peak {ours_one['peak_rss_MiB']:.0f} MiB)")
    print(f"ratio peak 25-page session / scanimage one page: {ours_25['peak_rss_MiB'] * 1024 / peer_peak:.2f}")
