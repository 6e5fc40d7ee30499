#!/usr/bin/env python3
"""Merging files and extracting a page against qpdf on the same files in the same run.

Inputs, made in a temporary folder:
  part01.pdf … part20.pdf  100 pages each: a text line in a shared font and an 8 KB Flate image per page
  big.pdf                  2,000 pages of the same kind

Measured (best of several runs; ratio = ours / qpdf, below 1 is faster or smaller than the peer):
  the 20 parts merged into one       vs qpdf --empty --pages part01.pdf … part20.pdf -- out.pdf
  page 1,001 of big.pdf extracted    vs qpdf --empty --pages big.pdf 1001 -- out.pdf
Time is given twice: the benchmark's in-memory time and our whole process (map the files, work,
write the output), each against the peer's whole process. Peak memory is the maximum resident
size of each whole process.

Usage: compare_merge.py [--bench path/to/document_model_bench]
"""
import os, random, subprocess, sys, tempfile, time, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_support import best_benchmark_times, document_model_bench  # noqa: E402

bench = document_model_bench(ROOT)


def make_file(path, pages, seed):
    rng = random.Random(seed)
    out = open(path, "wb")
    out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def add(number, body):
        offsets[number] = out.tell()
        out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")

    add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    add(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    for i in range(pages):
        base = 4 + 3 * i
        data = zlib.compress(rng.randbytes(8000), 1)
        add(base, b"<< /Type /XObject /Subtype /Image /Width 100 /Height 80 /ColorSpace /DeviceGray "
                  b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
        content = b"BT /F1 24 Tf 72 700 Td (Page %d of file %d) Tj ET q 200 0 0 160 72 400 cm /Im0 Do Q" % (i + 1, seed)
        add(base + 1, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        add(base + 2, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                      b"/XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>" % (base, base + 1))
        kids.append(base + 2)
    add(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids)))
    start = out.tell()
    size = max(offsets) + 1
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % size + b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, size)))
    out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, start))
    out.close()


# Runs a program and prints its peak resident size in KiB. Started from this small process rather
# than from Python, whose resident size a forked child would carry as its own high-water mark.
PEAK_LAUNCHER = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
    (void)argc;
    pid_t pid = fork();
    if (pid == 0) { execvp(argv[1], argv + 1); _exit(127); }
    int status = 0; struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
"""


def best_process(launcher, argv, env, runs=5):
    """Seconds of the fastest run and the largest peak resident size (bytes) of `runs` runs."""
    best, peak = None, 0
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run([launcher] + argv, capture_output=True, text=True, env=env)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit(f"{argv[0]} failed with {result.returncode}")
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, int(result.stdout.split()[-1]) * 1024)
    return best, peak


def check(path, pages):
    if subprocess.run(["qpdf", "--check", path], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit(f"{path} does not pass qpdf --check")
    got = int(subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True, check=True).stdout)
    if got != pages:
        sys.exit(f"{path} has {got} pages, expected {pages}")


with tempfile.TemporaryDirectory() as tmp:
    parts = [os.path.join(tmp, "part%02d.pdf" % i) for i in range(1, 21)]
    for i, part in enumerate(parts):
        make_file(part, 100, i + 1)
    big = os.path.join(tmp, "big.pdf")
    make_file(big, 2000, 99)
    print(f"parts: 20 x 100 pages, {sum(os.path.getsize(p) for p in parts) / 1e6:.1f} MB; "
          f"big.pdf: 2000 pages, {os.path.getsize(big) / 1e6:.1f} MB")

    launcher = os.path.join(tmp, "peak")
    subprocess.run(["cc", "-O2", "-x", "c", "-o", launcher, "-"], input=PEAK_LAUNCHER, text=True, check=True)
    # Page 1,001 by number for both, as qpdf is asked for it.
    env = dict(os.environ, VELMORA_MERGE_FILES=":".join(parts), VELMORA_EXTRACT_FILE=big, VELMORA_EXTRACT_PAGE="1001")
    ours = best_benchmark_times(bench, env, repetitions=3)

    out, peer_out = os.path.join(tmp, "out.pdf"), os.path.join(tmp, "peer.pdf")
    rows = []
    merge_time, merge_peak = best_process(launcher, [bench, "--work", "merge", out] + parts, env)
    check(out, 2000)
    peer_time, peer_peak = best_process(launcher, ["qpdf", "--empty", "--pages"] + parts + ["--", peer_out], env)
    rows.append(("merge 20 x 100 pages / qpdf --empty --pages", ours["merge_files"], merge_time, peer_time, merge_peak, peer_peak))
    extract_time, extract_peak = best_process(launcher, [bench, "--work", "extract", big, out], env)
    check(out, 1)
    peer_time, peer_peak = best_process(launcher, ["qpdf", "--empty", "--pages", big, "1001", "--", peer_out], env)
    rows.append(("extract 1 of 2000 pages / qpdf --empty --pages", ours["extract_middle_page"], extract_time, peer_time,
                 extract_peak, peer_peak))

    print(f"{'measurement / peer':48} {'ours ms':>8} {'process ms':>10} {'peer ms':>8} {'ratio':>6} {'process ratio':>13}"
          f" {'ours MB':>8} {'peer MB':>8} {'memory ratio':>12}")
    for label, memory, process, peer, our_peak, peer_peak in rows:
        print(f"{label:48} {memory * 1000:8.1f} {process * 1000:10.1f} {peer * 1000:8.1f} {memory / peer:6.3f} "
              f"{process / peer:13.3f} {our_peak / 1e6:8.1f} {peer_peak / 1e6:8.1f} {our_peak / peer_peak:12.3f}")
    print("ratio: in-memory time / peer process; process ratio: our whole process / peer process; "
          "memory ratio: our peak resident size / the peer's")
