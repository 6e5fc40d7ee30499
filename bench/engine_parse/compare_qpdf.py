#!/usr/bin/env python3
"""Sets our object parsing against qpdf on the same files, in the same run.

qpdf has no "parse only" mode; its closest is the JSON dump of every object without stream data,
which parses each object and also writes JSON. Its time is therefore an upper bound for its parse,
and the ratio an upper bound of our advantage. Process start-up (qpdf --version) is subtracted.
Usage: compare_qpdf.py <engine_parse_bench> <inputs folder>
"""
import json
import subprocess
import sys
import time



def best_seconds(args, runs=7):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    bench, inputs = sys.argv[1], sys.argv[2]
    result = subprocess.run([bench, "--benchmark_filter=parseFile", "--benchmark_format=json"],
                            check=True, capture_output=True, text=True)
    ours = {b["name"].split("/")[1]: b["real_time"] / 1000.0 for b in json.loads(result.stdout)["benchmarks"]
            if b["name"].startswith("parseFile/")}
    startup = best_seconds(["qpdf", "--version"])
    print(f"{'file':<20}{'ours ms':>10}{'qpdf ms':>10}{'ratio':>8}")
    for key in ours:
        name = key + ".pdf"
        theirs = best_seconds(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=none",
                               f"{inputs}/{name}"]) - startup
        print(f"{key:<20}{ours[key] * 1000:>10.2f}{theirs * 1000:>10.2f}{theirs / ours[key]:>8.1f}")


if __name__ == "__main__":
    main()
