#!/usr/bin/env python3
"""Flate decode throughput of our inflateZlib against zlib-flate (qpdf) on the same data, same run.

Usage: compare_flate.py [path/to/engine_filters_bench]   (default: build/bench/bench/engine_filters/...)
Prints MB/s for both and the ratio ours / zlib-flate (above 1 means faster than the peer).
"""
import json, os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench/bench/engine_filters/engine_filters_bench")
peer = shutil.which("zlib-flate")
if not peer:
    sys.exit("zlib-flate missing (Debian package qpdf)")

def sample(size):
    out, seed = bytearray(), 1
    while len(out) < size:
        seed = (seed * 1103515245 + 12345) % 2**32
        out += b"%d %d Td (word%d) Tj\n" % (seed % 600, seed % 800, seed % 97)
    return bytes(out[:size])

with tempfile.TemporaryDirectory() as tmp:
    plain = sample(32 << 20)
    packed_path = os.path.join(tmp, "sample.zlib")
    packed = subprocess.run([peer, "-compress"], input=plain, capture_output=True, check=True).stdout
    open(packed_path, "wb").write(packed)

    runs = []
    for _ in range(5):
        with open(packed_path, "rb") as src:
            start = time.perf_counter()
            subprocess.run([peer, "-uncompress"], stdin=src, stdout=subprocess.DEVNULL, check=True)
            runs.append(time.perf_counter() - start)
    peer_mbs = len(plain) / min(runs) / 1e6

    env = dict(os.environ, VELMORA_FLATE_FILE=packed_path)
    result = subprocess.run([bench, "--benchmark_filter=inflateFlate", "--benchmark_format=json",
                             "--benchmark_repetitions=5"],
                            env=env, capture_output=True, check=True, text=True)
    # Best of the repetitions, as for the peer: the machine is shared and noise only slows runs down.
    rows = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    ours_mbs = max(b["bytes_per_second"] for b in rows) / 1e6

print(f"data: {len(plain)} bytes plain, {len(packed)} bytes zlib")
print(f"ours (inflateZlib):     {ours_mbs:8.1f} MB/s (best of 5 repetitions)")
print(f"zlib-flate -uncompress: {peer_mbs:8.1f} MB/s (best of 5, process start included)")
print(f"ratio ours/peer: {ours_mbs / peer_mbs:.2f}")
