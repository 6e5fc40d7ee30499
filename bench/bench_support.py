"""Timing helpers shared by the comparison scripts of the benchmarks.

On a shared machine noise only slows runs down, so every figure is the best of several runs.
"""
import json, os, shutil, subprocess, sys, time


def best_time(argv, runs=5):
    """Seconds of the fastest of `runs` runs of a whole process."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def best_benchmark_times(bench, env, repetitions=5):
    """Seconds per benchmark name of a Google Benchmark program: the best repetition of each."""
    result = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
                            env=env, capture_output=True, text=True, check=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
            times[b["run_name"]] = min(times.get(b["run_name"], float("inf")), b["real_time"] * unit)
    return times


def document_model_bench(root):
    """The benchmark program of the document model (or the one given by --bench), with qpdf present."""
    args = sys.argv[1:]
    bench = os.path.join(root, "build/bench/bench/document_model/document_model_bench")
    if args[:1] == ["--bench"]:
        bench = args[1]
    if not shutil.which("qpdf"):
        sys.exit("qpdf missing (Debian package qpdf)")
    return bench
