#!/usr/bin/env bash
# The cloud library engine's state write with 10,000 known revisions beside cp of a file of the
# same size followed by sync of the copy, in the same run: the best seconds of each, the bytes,
# the fsyncs per write (counted by strace on both sides) and the ratio; then the changes recorded
# per second through the library's journal hook, and one recorded change against the same cp +
# sync. Every figure is the best of several runs (noise on a shared machine only slows runs).
# Usage: bench/sync/compare_library_sync.sh [bench build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
bench=$build/bench/sync/library_sync_bench
rounds=${BENCH_ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_format=json --benchmark_repetitions="$rounds" >"$work/ours.json"

# fsyncs per state write: every flush the program asks for, per rename of a ".next" into place.
strace -f -qq -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$work/ours.trace" \
  "$bench" --benchmark_filter=BM_StateWrite --benchmark_repetitions=1 >/dev/null
ours_fsyncs=$(grep -cE '^[0-9]+ +f(data)?sync\(' "$work/ours.trace" || true)
ours_writes=$(grep -cE 'rename.*\.json\.next"' "$work/ours.trace" || true)

python3 - "$work" "$ours_fsyncs" "$ours_writes" <<'PY'
import json, os, subprocess, sys, time
work, fsyncs, writes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = [b for b in json.load(open(os.path.join(work, "ours.json")))["benchmarks"] if b.get("run_type") == "iteration"]
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
def best(name, key="real_time"):
    values = [b[key] * (unit[b["time_unit"]] if key == "real_time" else 1) for b in runs if b["run_name"] == name]
    return min(values) if key == "real_time" else max(values)
write_s = best("BM_StateWrite")
hook_s = best("BM_RecordThroughHook")
per_second = best("BM_RecordThroughHook", "items_per_second")
size = int(next(b["state_bytes"] for b in runs if b["run_name"] == "BM_StateWrite"))

source, copy = os.path.join(work, "state.json"), os.path.join(work, "copy.json")
with open(source, "wb") as f:
    f.write(os.urandom(size))
peer = None
for _ in range(20):
    if os.path.exists(copy):
        os.remove(copy)
    start = time.perf_counter()
    subprocess.run(["cp", source, copy], check=True)
    subprocess.run(["sync", copy], check=True)
    elapsed = time.perf_counter() - start
    peer = elapsed if peer is None else min(peer, elapsed)
os.remove(copy)
trace = os.path.join(work, "peer.trace")
subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", trace, "sh", "-c", f"cp '{source}' '{copy}' && sync '{copy}'"], check=True)
peer_fsyncs = sum(1 for line in open(trace) if "sync(" in line)

print(f"state write, 10,000 known revisions: {write_s * 1e3:.2f} ms, {size} bytes, "
      f"{fsyncs / max(writes, 1):.1f} fsyncs per write ({fsyncs} in {writes} writes)")
print(f"cp + sync of {size} bytes: {peer * 1e3:.2f} ms, {peer_fsyncs} fsync")
print(f"ratio state write / (cp + sync): {write_s / peer:.2f}")
print(f"changes recorded through the hook: {per_second:.0f} per second ({hook_s * 1e3:.2f} ms each); "
      f"ratio one change / (cp + sync): {hook_s / peer:.2f}")
PY
