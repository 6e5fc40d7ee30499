#!/usr/bin/env python3
"""pdf_engine_bench against qpdf on the same files in the same run.

Usage: compare_qpdf.py [--bench path/to/pdf_engine_bench] [--repeat N] [file.pdf ...]
Without files: the inputs of make_inputs.sh, built in a temporary folder.

Per file, best of N runs on both sides (noise on a shared machine only slows runs down), each side
timed as a whole process (start, read, work, write, exit):
  check   = pdf_engine_bench --only check (open, resolve every object, decode every stream, count
            pages) / qpdf --check
  rewrite = pdf_engine_bench --only update (open, one incremental update) / qpdf in out
  compact = pdf_engine_bench --only compact (open, compacted copy) / qpdf --object-streams=generate
  size    = our compacted bytes / qpdf's object-stream bytes
Ratios below 1 mean faster (or smaller) than qpdf. The in-process milliseconds per step are printed
by the bench itself (without --json). The update and compacted copy written by the bench are
checked with qpdf --check, and their page counts with pdfinfo.
"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
args = sys.argv[1:]
bench = os.path.join(ROOT, "build/bench/bench/pdf_engine_bench/pdf_engine_bench")
repeat = 5
while args[:1] in (["--bench"], ["--repeat"]):
    if args[0] == "--bench":
        bench = args[1]
    else:
        repeat = int(args[1])
    args = args[2:]
for tool in ("qpdf", "pdfinfo"):
    if not shutil.which(tool):
        sys.exit(f"{tool} missing (Debian packages qpdf, poppler-utils)")


def ratio(ours, peer):
    """Best of `repeat` runs of each, ours / peer; the runs alternate so that both sides meet the
    same load on a shared machine."""
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for side, argv in enumerate((ours, peer)):
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            best[side] = min(best[side], time.perf_counter() - start)
    return best[0] / best[1]


def check_clean(path):
    return os.path.exists(path) and subprocess.run(
        ["qpdf", "--check", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def pages(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return None


with tempfile.TemporaryDirectory() as tmp:
    files = args
    if not files:
        inputs = os.path.join(tmp, "inputs")
        subprocess.run([os.path.join(HERE, "make_inputs.sh"), inputs], check=True, stdout=subprocess.DEVNULL)
        files = sorted(os.path.join(inputs, f) for f in os.listdir(inputs) if f.endswith(".pdf"))
    kept = os.path.join(tmp, "kept")
    run = subprocess.run([bench, "--json", "--repeat", str(repeat), "--keep", kept] + files,
                         capture_output=True, text=True)
    ours = {r["file"]: r for r in map(json.loads, run.stdout.splitlines())}

    ratios = {"check": [], "rewrite": [], "compact": [], "size": []}
    problems = 0
    print(f"{'file':40} {'KiB':>6} {'pages':>5} {'check':>6} {'rewrite':>7} {'compact':>7} {'size':>5}  written copies")
    for path in files:
        r = ours[path]
        name = os.path.basename(path)
        stem = os.path.splitext(name)[0]
        peer_out = os.path.join(tmp, "peer.pdf")
        only_out = os.path.join(tmp, "only")  # ours writes its result too, as qpdf does
        row = {}
        if "pages_ms" in r:
            row["check"] = ratio([bench, "--only", "check", path], ["qpdf", "--check", path])
        if "update_ms" in r:
            row["rewrite"] = ratio([bench, "--only", "update", "--keep", only_out, path], ["qpdf", path, peer_out])
        if "compact_ms" in r:
            row["compact"] = ratio([bench, "--only", "compact", "--keep", only_out, path],
                                   ["qpdf", "--object-streams=generate", path, peer_out])
            row["size"] = r["compact_bytes"] / os.path.getsize(peer_out)
        for key, value in row.items():
            ratios[key].append(value)
        source_pages = pages(path)
        notes = []
        for kind in ("update", "compact"):
            copy = os.path.join(kept, f"{stem}.{kind}.pdf")
            if not check_clean(copy):
                notes.append(f"{kind}: qpdf --check not clean")
            elif pages(copy) != source_pages:
                notes.append(f"{kind}: pages differ")
        if r["error"]:
            notes.append("error " + r["error"])
        problems += 1 if notes else 0
        cells = " ".join(f"{row[k]:{w}.2f}" if k in row else f"{'-':>{w}}"
                         for k, w in (("check", 6), ("rewrite", 7), ("compact", 7), ("size", 5)))
        print(f"{name[:40]:40} {r['bytes_in'] / 1024:6.0f} {r['pages']:5d} {cells}  {'; '.join(notes) or 'clean, same pages'}")

    print(f"\n{len(files)} files; {problems} with problems")
    for key, values in ratios.items():
        if values:
            print(f"{key:8} median {statistics.median(values):.2f}  min {min(values):.2f}  max {max(values):.2f}")
    sys.exit(1 if problems else 0)
