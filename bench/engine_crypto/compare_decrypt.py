#!/usr/bin/env python3
"""Decrypt + inflate every stream of a ~50 MB AES-256 (R6) file, against `qpdf --decrypt` of the
same file in the same run (and, for reference, qpdf --decrypt --stream-data=uncompress, which also
inflates). Best of several runs on each side; ratio = ours / qpdf (below 1: faster than the peer).

Usage: compare_decrypt.py [--bench path/to/engine_crypto_bench] [--runs N]
The input is built in a temporary folder: 400 pages, each with a Flate content stream of about
128 KB (hexadecimal noise, so it does not shrink much), encrypted by qpdf with an empty user password.
"""
import os, shutil, subprocess, sys, tempfile, time, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = sys.argv[1:]
bench = os.path.join(ROOT, "build/engine-d-bench/bench/engine_crypto/engine_crypto_bench")
runs = 3
while args:
    if args[0] == "--bench":
        bench, args = args[1], args[2:]
    elif args[0] == "--runs":
        runs, args = int(args[1]), args[2:]
    else:
        sys.exit(__doc__)
if not shutil.which("qpdf"):
    sys.exit("qpdf missing (Debian package qpdf)")

PAGES = 660


def plain_file(path):
    body = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def obj(number, text, stream=None):
        offsets[number] = len(body)
        body.extend(b"%d 0 obj\n" % number + text)
        if stream is not None:
            body.extend(b"\nstream\n" + stream + b"\nendstream")
        body.extend(b"\nendobj\n")

    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(PAGES))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, PAGES))
    for i in range(PAGES):
        noise = os.urandom(64 * 1024).hex().encode()
        content = zlib.compress(b"%% page %d\n" % i + noise, 6)
        obj(3 + 2 * i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (4 + 2 * i))
        obj(4 + 2 * i, b"<< /Length %d /Filter /FlateDecode >>" % len(content), content)
    size = 3 + 2 * PAGES
    start = len(body)
    body.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
    for n in range(1, size):
        body.extend(b"%010d 00000 n \n" % offsets[n])
    body.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, start))
    with open(path, "wb") as f:
        f.write(body)


def best_time(argv):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


with tempfile.TemporaryDirectory() as tmp:
    plain = os.path.join(tmp, "plain.pdf")
    encrypted = os.path.join(tmp, "aes256.pdf")
    plain_file(plain)
    subprocess.run(["qpdf", "--encrypt", "", "owner", "256", "--", plain, encrypted], check=True)
    print(f"input: {os.path.getsize(encrypted) / 1e6:.1f} MB AES-256 (R6), {PAGES} content streams")
    print("ours:", subprocess.run([bench, encrypted], capture_output=True, text=True, check=True).stdout.strip())

    ours = best_time([bench, encrypted])
    peer = best_time(["qpdf", "--decrypt", encrypted, os.path.join(tmp, "out.pdf")])
    peer_inflating = best_time(["qpdf", "--decrypt", "--stream-data=uncompress", encrypted, os.path.join(tmp, "out2.pdf")])
    print(f"ours (decrypt + inflate every stream): {ours * 1000:8.1f} ms")
    print(f"qpdf --decrypt:                        {peer * 1000:8.1f} ms   ratio {ours / peer:.2f}")
    print(f"qpdf --decrypt --stream-data=uncompress: {peer_inflating * 1000:6.1f} ms   ratio {ours / peer_inflating:.2f}")
