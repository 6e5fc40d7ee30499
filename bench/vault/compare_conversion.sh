#!/usr/bin/env bash
# A private vault conversion against cp and rm of the same 30 MiB file in the same private root,
# in the same run. Usage: compare_conversion.sh <bench build dir>
set -euo pipefail
build=${1:?bench build dir}
bench=$build/bench/vault/vault_conversion_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's private root lies in this cache folder, so both sides write to the same disk.
export XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CACHE_HOME"

{ printf '%%PDF-1.7\n'; head -c $((30 * 1024 * 1024 - 9)) /dev/urandom; } > "$work/large.pdf"
cat "$work/large.pdf" > /dev/null

ours=$("$bench" "$work/large.pdf")
echo "$ours"
root=$(sed -nE 's/.*root=([^ ]+).*/\1/p' <<<"$ours")
conversion=$(sed -nE 's/.*median_seconds=([0-9.]+).*/\1/p' <<<"$ours")

peer=()
for _ in 1 2 3 4 5 6 7; do
  start=$(date +%s.%N)
  cp "$work/large.pdf" "$root/peer-copy.pdf" && rm "$root/peer-copy.pdf"
  peer+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
median=$(printf '%s\n' "${peer[@]}" | sort -n | sed -n 4p)
echo "conversion of 30 MiB: ${conversion} s; cp + rm: ${median} s; ratio $(echo "scale=2; $conversion / $median" | bc)"
