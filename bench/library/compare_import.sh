#!/usr/bin/env bash
# Streamed import of a large file against sha256sum + cp (+ sync of the copy, since the import
# flushes its file) of the same file in the same run. Usage: compare_import.sh <build dir> [MiB]
set -euo pipefail
build=${1:?build dir}
size_mib=${2:-500}
bench=$build/bench/library/library_import_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source="$work/large.pdf"
{ printf '%%PDF-1.7\n'; head -c $((size_mib * 1024 * 1024)) /dev/urandom; } > "$source"
cat "$source" > /dev/null # same page-cache state for every contender

seconds() { local start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc; }
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

mkdir "$work/library"
import_line=$("$bench" "$source" "$work/library")
import_s=$(sed -E 's/.*import_seconds=([0-9.]+).*/\1/' <<<"$import_line")
import_peak=$(sed -E 's/.*peak_rss_MiB=([0-9.]+).*/\1/' <<<"$import_line")

mkdir "$work/library-stream"
stream_line=$("$bench" "$source" "$work/library-stream" stream)
stream_s=$(sed -E 's/.*import_seconds=([0-9.]+).*/\1/' <<<"$stream_line")

hash_s=$(seconds sha256sum "$source")
cp_s=$(seconds cp "$source" "$work/copy.pdf")
rm -f "$work/copy.pdf"
cp_sync_s=$(seconds bash -c "cp '$source' '$work/copy.pdf' && sync '$work/copy.pdf'")
hash_peak=$(peak sha256sum "$source")
cp_peak=$(peak cp "$source" "$work/copy2.pdf")

peers_s=$(echo "$hash_s + $cp_sync_s" | bc)
echo "file: ${size_mib} MiB"
echo "import:              ${import_s} s, peak RSS ${import_peak} MiB"
echo "sha256sum:           ${hash_s} s, peak RSS $((hash_peak / 1024)) MiB"
echo "cp:                  ${cp_s} s, peak RSS $((cp_peak / 1024)) MiB"
echo "cp + sync:           ${cp_sync_s} s"
echo "import as a stream:  ${stream_s} s"
echo "ratio import / (sha256sum + cp + sync): $(echo "scale=2; $import_s / $peers_s" | bc)"
echo "ratio stream import / (sha256sum + cp + sync): $(echo "scale=2; $stream_s / $peers_s" | bc)"
