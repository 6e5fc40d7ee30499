#!/usr/bin/env python3
"""Cold start to the library home's first frame: each run is a new process of startup_bench, timed
from spawn to its "first-frame" line. Reports the median of the runs on an empty library and on a
generated one of 10,000 documents, and their ratio; then, on the large library, the home's rebuild
for one change notification and a real change (a favourite) until the home is painted again.

usage: compare_startup.py <path to startup_bench> [runs]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def cold_start(bench, library):
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    started = time.perf_counter()
    process = subprocess.Popen([bench, "run", library], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    line = process.stdout.readline()
    elapsed = time.perf_counter() - started
    _, errors = process.communicate(timeout=60)
    if line.strip() != "first-frame":
        raise SystemExit(f"no first frame for {library}")
    shown = [float(l.split()[1]) for l in errors.splitlines() if l.startswith("root-shown-ms ")]
    return elapsed * 1000.0, shown[0] if shown else float("nan")


def one_change(bench, library):
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    done = subprocess.run([bench, "change", library], capture_output=True, env=env, text=True, timeout=120)
    values = {}
    for line in done.stderr.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("rebuild-ms", "change-frame-ms"):
            values[parts[0]] = float(parts[1])
    if done.returncode != 0 or len(values) != 2:
        raise SystemExit(f"no change measured for {library}: {done.stderr[-400:]}")
    return values["rebuild-ms"], values["change-frame-ms"]


def main():
    bench = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as large:
        subprocess.run([bench, "make", large, "10000"], check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        results = {}
        for name, folder in (("empty library", empty), ("10,000 documents", large)):
            cold_start(bench, folder)  # the first run warms the page cache for both sides alike
            samples = [cold_start(bench, folder) for _ in range(runs)]
            times = [total for total, _ in samples]
            results[name] = statistics.median(times)
            shown = statistics.median(root for _, root in samples)
            print(f"{name:>18}: median {results[name]:8.1f} ms over {runs} runs (min {min(times):.1f}, max {max(times):.1f});"
                  f" root built {shown:.1f} ms after main began")
        print(f"{'ratio':>18}: {results['10,000 documents'] / results['empty library']:.2f}x the empty library")
        changes = [one_change(bench, large) for _ in range(runs)]
        rebuilds = [rebuild for rebuild, _ in changes]
        frames = [frame for _, frame in changes]
        print(f"{'one change':>18}: home rebuilt in {statistics.median(rebuilds):.1f} ms (median), painted again"
              f" {statistics.median(frames):.1f} ms after the change began (10,000 documents)")


if __name__ == "__main__":
    main()
