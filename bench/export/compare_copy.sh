#!/usr/bin/env bash
# A new copy and a save-as of a large file against cp (and cp + sync, since both exports flush
# their file) on the same file in the same run; best of three runs each.
# Usage: compare_copy.sh <build dir> [MiB, default 1024]
set -euo pipefail
build=${1:?build dir}
size_mib=${2:-1024}
bench=$build/bench/export/export_copy_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-export-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source="$work/large.pdf"
{ printf '%%PDF-1.7\n'; head -c $((size_mib * 1024 * 1024)) /dev/urandom; } > "$source"
cat "$source" > /dev/null

seconds() { local start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc; }
best() { local best=""; for _ in 1 2 3; do rm -f "$work/out.pdf"; [ "${PREPARE:-}" ] && cp "$source" "$work/out.pdf" && sync; local s; s=$("$@"); if [ -z "$best" ] || (( $(echo "$s < $best" | bc) )); then best=$s; fi; done; echo "$best"; }
ours() { "$bench" "$1" "$source" "$work/out.pdf" | sed -E 's/.*copy_seconds=([0-9.]+).*/\1/'; }

new_s=$(best ours new)
peak=$("$bench" new "$source" "$work/peak.pdf" | sed -E 's/.*peak_rss_MiB=([0-9.]+).*/\1/'); rm -f "$work/peak.pdf"
replace_s=$(PREPARE=1 best ours replace)
cp_s=$(best seconds cp "$source" "$work/out.pdf")
cp_sync_s=$(best seconds bash -c "cp '$source' '$work/out.pdf' && sync '$work/out.pdf'")

echo "file: ${size_mib} MiB"
echo "new copy:      ${new_s} s, peak RSS ${peak} MiB"
echo "save-as:       ${replace_s} s"
echo "cp:            ${cp_s} s"
echo "cp + sync:     ${cp_sync_s} s"
echo "ratio new copy / cp:        $(echo "scale=2; $new_s / $cp_s" | bc)"
echo "ratio new copy / cp + sync: $(echo "scale=2; $new_s / $cp_sync_s" | bc)"
echo "ratio save-as / cp + sync:  $(echo "scale=2; $replace_s / $cp_sync_s" | bc)"
