"""Timing helpers shared by the comparison scripts of the benchmarks.

On a shared machine noise only slows runs down, so every figure is the best of several runs.
"""
import json, os, random, shutil, subprocess, sys, time, zlib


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


def write_pdf(path, objects, header=b"%PDF-1.4\n"):
    """A PDF of the object bodies, numbered from 1 (object 1 the catalogue), with a correct
    cross-reference table."""
    out = bytearray(header)
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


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


def make_file(path, pages, seed):
    """A PDF of `pages` pages, each a text line in a shared font and an 8 KB Flate image."""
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


def merge_inputs(folder, part_pages, big_pages):
    """Twenty parts of `part_pages` pages and one big file of `big_pages` pages made by make_file in
    `folder`; prints their sizes and returns (parts, big)."""
    parts = [os.path.join(folder, "part%02d.pdf" % i) for i in range(1, 21)]
    for i, part in enumerate(parts):
        make_file(part, part_pages, i + 1)
    big = os.path.join(folder, "big.pdf")
    make_file(big, big_pages, 99)
    print(f"parts: 20 x {part_pages} pages, {sum(os.path.getsize(p) for p in parts) / 1e6:.1f} MB; "
          f"big.pdf: {big_pages} pages, {os.path.getsize(big) / 1e6:.1f} MB")
    return parts, big


def peak_launcher(folder):
    """Compiles PEAK_LAUNCHER into `folder` and returns its path."""
    launcher = os.path.join(folder, "peak")
    subprocess.run(["cc", "-O2", "-x", "c", "-o", launcher, "-"], input=PEAK_LAUNCHER, text=True, check=True)
    return launcher


def best_process(launcher, argv, runs=5, env=None):
    """Seconds of the fastest run and the largest peak resident size (bytes) of `runs` runs, each
    in `env` (this process's environment when None)."""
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


def bench_program(area, program, tools):
    """The path of benchmark `program` of bench/`area` in the bench build (the script's first
    argument, by default build/bench of the source tree); exits with the package to install when
    one of `tools` (a map of command to Debian package) is missing."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/bench")
    for command, package in tools.items():
        if not shutil.which(command):
            sys.exit(f"{command} missing (Debian package {package})")
    return os.path.join(build, "bench", area, program)
