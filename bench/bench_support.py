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


MANUALS = ["/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
           "/usr/share/doc/nettle-dev/nettle.pdf.gz"]


def manuals_document(folder, pages=500):
    """A `pages`-page PDF in `folder`: the Valgrind manual (Apache FOP, standard 14 fonts) followed
    by the GnuCOBOL and Nettle manuals (pdfTeX, embedded Type 1 fonts), joined and cut with qpdf."""
    import gzip
    parts = []
    for path in MANUALS:
        plain = os.path.join(folder, os.path.basename(path)[:-3])
        with gzip.open(path) as src, open(plain, "wb") as out:
            out.write(src.read())
        parts += [plain, "1-z"]
    joined = os.path.join(folder, "joined.pdf")
    document = os.path.join(folder, f"{pages}.pdf")
    subprocess.run(["qpdf", "--empty", "--pages", *parts, "--", joined], check=True)
    subprocess.run(["qpdf", "--empty", "--pages", joined, f"1-{pages}", "--", document], check=True)
    return document


def bench_and_runs(default_bench, doc, runs=3):
    """The bench program and the run count of a comparison script's command line
    ([--bench PATH] [--runs N]); anything else prints the script's `doc` and exits."""
    args, bench = sys.argv[1:], default_bench
    while args:
        if args[0] == "--bench" and len(args) > 1:
            bench, args = args[1], args[2:]
        elif args[0] == "--runs" and len(args) > 1:
            runs, args = int(args[1]), args[2:]
        else:
            sys.exit(doc)
    return bench, runs
