#!/usr/bin/python3
"""The engine on files built to cost far more than their size, against qpdf and mutool on the same
files in the same run: CPU seconds (user + system) and peak resident memory of each process.

  ours:  hostile_inputs_bench path FILE      (open, every object and stream, pages, form, outline,
                                              an edit saved and opened again)
         hostile_inputs_bench optimise FILE  (the lossless optimiser)
  peers: qpdf --check FILE
         mutool clean FILE OUT

Each process gets LIMIT seconds (default 120); one that runs past it is killed and shown as ">LIMIT".
Ratios are ours over the peer's (below 1: we spend less).

Usage: compare_hostile.py [--bench PATH] [--limit SECONDS] [--keep FOLDER]
"""
import os, shutil, signal, subprocess, sys, tempfile, time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))


def arguments():
    args = sys.argv[1:]
    options = {"bench": os.path.join(ROOT, "build/bench/bench/engine_hostile/hostile_inputs_bench"), "limit": 120.0, "keep": None}
    while args:
        key, value = args[0], args[1]
        options[key.lstrip("-")] = float(value) if key == "--limit" else value
        args = args[2:]
    return options


def measure(argv, limit):
    """CPU seconds, peak RSS in MiB and the first output line of one process; None for CPU past the limit."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    timed_out = False
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > limit:
            os.killpg(process.pid, signal.SIGKILL)
            pid, status, usage = os.wait4(process.pid, 0)
            timed_out = True
            break
        time.sleep(0.02)
    output = process.stdout.read().decode(errors="replace").strip().splitlines()
    cpu = usage.ru_utime + usage.ru_stime
    return (None if timed_out else cpu), usage.ru_maxrss / 1024.0, (output[0] if output else f"exit {os.waitstatus_to_exitcode(status)}")


def shown(cpu, limit):
    return f">{limit:.0f}" if cpu is None else f"{cpu:.2f}"


def ratio(ours, peer):
    if ours is None or peer is None or peer <= 0:
        return "-"
    return f"{ours / peer:.2f}"


def main():
    options = arguments()
    bench = options["bench"]
    for tool in ("qpdf", "mutool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing (Debian packages qpdf, mupdf-tools)")
    folder = options["keep"] or tempfile.mkdtemp(prefix="hostile-")
    os.makedirs(folder, exist_ok=True)
    sizes = {}
    for line in subprocess.run([bench, "write", folder], capture_output=True, text=True, check=True).stdout.splitlines():
        name, size = line.split()
        sizes[name] = int(size)
    limit = options["limit"]
    header = f"{'file':32} {'KB':>7} | {'path s':>7} {'MiB':>6} {'':9} | {'optim s':>7} {'MiB':>6} {'':9} | {'qpdf s':>7} {'MiB':>6} | {'mutool s':>8} {'MiB':>6} | path/qpdf cpu rss | optim/mutool cpu rss"
    print(header)
    for name in sorted(sizes):
        path = os.path.join(folder, name)
        ours_path = measure([bench, "path", path], limit)
        ours_optimise = measure([bench, "optimise", path], limit)
        qpdf = measure(["qpdf", "--check", path], limit)
        mutool = measure(["mutool", "clean", path, os.path.join(folder, name + ".clean.pdf")], limit)
        print(f"{name:32} {sizes[name] / 1024:7.0f} | {shown(ours_path[0], limit):>7} {ours_path[1]:6.0f} {ours_path[2][:9]:9} | "
              f"{shown(ours_optimise[0], limit):>7} {ours_optimise[1]:6.0f} {ours_optimise[2][:9]:9} | "
              f"{shown(qpdf[0], limit):>7} {qpdf[1]:6.0f} | {shown(mutool[0], limit):>8} {mutool[1]:6.0f} | "
              f"{ratio(ours_path[0], qpdf[0]):>5} {ratio(ours_path[1], qpdf[1]):>5} | {ratio(ours_optimise[0], mutool[0]):>5} {ratio(ours_optimise[1], mutool[1]):>5}",
              flush=True)
    if not options["keep"]:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
