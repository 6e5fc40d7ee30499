#!/usr/bin/env python3
"""Open + resolve every object + decode every stream, per file, against `qpdf --check` on the same
files in the same run: time ratio per file and the median, and peak memory against file size.

Usage: compare_open.py [--bench path/to/engine_open_bench] [file.pdf ...]
Without files: the pdfTeX manuals under /usr/share/doc that are installed, plus a long ghostscript
document and qpdf's object-stream and linearised rewrites of it, made in a temporary folder.
Ratio = ours / qpdf (below 1: faster than the peer).
"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = sys.argv[1:]
bench = os.path.join(ROOT, "build/bench/bench/engine_open/engine_open_bench")
if args[:1] == ["--bench"]:
    bench, args = args[1], args[2:]
if not shutil.which("qpdf") or not os.path.exists("/usr/bin/time"):
    sys.exit("qpdf or /usr/bin/time missing (Debian packages qpdf, time)")


def peak_kb(argv, folder):
    """Peak resident KiB of one run, measured by GNU time (a forked Python child would report
    the interpreter's own size)."""
    report = os.path.join(folder, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return int(open(report).read().split()[-1])


def best_time(argv, runs=5):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def generated_files(folder):
    ps = os.path.join(folder, "long.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n/Times-Roman findfont 11 scalefont setfont\n")
        for page in range(300):
            for line in range(60):
                f.write(f"60 {750 - line * 12} moveto (Page {page} line {line}: the quick brown fox jumps over the lazy dog) show\n")
            f.write("showpage\n")
    long_pdf = os.path.join(folder, "gs_long.pdf")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", long_pdf, ps], check=True)
    objstm = os.path.join(folder, "qpdf_long_objstm.pdf")
    linear = os.path.join(folder, "qpdf_long_linear.pdf")
    subprocess.run(["qpdf", "--object-streams=generate", long_pdf, objstm], check=True)
    subprocess.run(["qpdf", "--linearize", long_pdf, linear], check=True)
    return [long_pdf, objstm, linear]


with tempfile.TemporaryDirectory() as tmp:
    files = args or [p for p in ("/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                                 "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf") if os.path.exists(p)]
    if not args and shutil.which("gs"):
        files += generated_files(tmp)

    env = dict(os.environ, VELMORA_OPEN_FILES=":".join(files))
    result = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=5"],
                            env=env, capture_output=True, text=True, check=True)
    # Best of the repetitions, as for qpdf: on a shared machine noise only slows runs down.
    ours = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            ours[b["run_name"]] = min(ours.get(b["run_name"], float("inf")), b["real_time"] / 1000.0)

    ratios = []
    print(f"{'file':44} {'KiB':>7} {'ours ms':>8} {'qpdf ms':>8} {'ratio':>6} {'ours peak':>10} {'qpdf peak':>10}")
    for path in files:
        size_kb = os.path.getsize(path) / 1024
        peer = best_time(["qpdf", "--check", path])
        ratio = ours[path] / peer
        ratios.append(ratio)
        our_peak = peak_kb([bench, "--work", path], tmp)
        peer_peak = peak_kb(["qpdf", "--check", path], tmp)
        print(f"{os.path.basename(path):44} {size_kb:7.0f} {ours[path] * 1000:8.1f} {peer * 1000:8.1f} {ratio:6.2f} "
              f"{our_peak:8d}K {peer_peak:8d}K")
    print(f"median ratio ours/qpdf: {statistics.median(ratios):.2f}  (qpdf time includes process start)")
