#!/usr/bin/env bash
# Keeping vaults in step, measured beside plain tools in the same run:
# - a restore (a second device merging the whole vault) beside python3 writing as many files of
#   the same size as durably (each written, flushed, renamed, the folder flushed): the floor of
#   the files a restore must write;
# - merges with 0 and 50 conflicts beside the commit of one folder at the same size (the one
#   manifest write every writing merge pays);
# - the capture of live documents beside cat of the same files (output discarded) and beside
#   python3 reading them all into memory (the capture holds every live file in memory), with the
#   peak memory of each.
# Usage: compare_sync.sh <bench build dir> [documents] [MiB each]
set -euo pipefail
build=${1:?bench build dir}
documents=${2:-100}
mebibytes=${3:-10}
bench=$build/bench/vault/vault_sync_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ratio() { echo "scale=2; $1 / $2" | bc; }
seconds() { local start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc; }

durable_writes() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
data = os.urandom(size)
for i in range(count):
    target = os.path.join(folder, "%d.pdf.aead" % i)
    with open(target + ".partial", "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.rename(target + ".partial", target)
    fd = os.open(folder, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
PY
}

while read -r line; do
  echo "$line"
  value() { sed -nE "s/.*$1=([0-9.]+).*/\1/p" <<<"$line"; }
  records=$(value records)
  commit=$(value commit_seconds)
  floor=$(seconds durable_writes "$work/floor-$records" "$records" $((2048 + 32)))
  echo "  records $records: restore $(value restore_seconds) s, python3 durable writes of as many files ${floor} s, ratio $(ratio "$(value restore_seconds)" "$floor")"
  echo "  records $records: 0 conflicts $(value merge0_seconds) s, 50 conflicts $(value merge50_seconds) s; commit ${commit} s;" \
    "ratios to the commit $(ratio "$(value merge0_seconds)" "$commit") and $(ratio "$(value merge50_seconds)" "$commit")"
done < <("$bench" merge "$work")

ours=$("$bench" capture "$work" "$documents" "$mebibytes")
echo "$ours"
value() { sed -nE "s/.*$1=([0-9.]+).*/\1/p" <<<"$ours"; }
store=$(sed -nE 's/.* store=(.*)$/\1/p' <<<"$ours")
# The capture ran on a warm cache (the files were just written); so do the peers.
cat "$store"/*.pdf.aead > /dev/null
start=$(date +%s.%N)
cat_peak=$( { /usr/bin/time -f %M cat "$store"/*.pdf.aead > /dev/null; } 2>&1 )
cat_seconds=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
hold_peak=$( { /usr/bin/time -f %M python3 -c 'import glob, sys; data = [open(f, "rb").read() for f in glob.glob(sys.argv[1] + "/*.pdf.aead")]' "$store"; } 2>&1 )
hold_seconds=$(echo "$(date +%s.%N) - $start" | bc)
echo "capture ${documents} x ${mebibytes} MiB: $(value capture_seconds) s; cat ${cat_seconds} s, ratio $(ratio "$(value capture_seconds)" "$cat_seconds");" \
  "python3 holding them all ${hold_seconds} s, ratio $(ratio "$(value capture_seconds)" "$hold_seconds")"
echo "peak memory: capture process $(value peak_after_kb) kB (before the capture $(value peak_before_kb) kB; objects $(value bytes) bytes);" \
  "cat ${cat_peak} kB; python3 holding them all ${hold_peak} kB"
