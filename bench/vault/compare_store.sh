#!/usr/bin/env bash
# The vault store against the durability floor and plain tools, in the same run.
# Usage: compare_store.sh <bench build dir>
set -euo pipefail
build=${1:?bench build dir}
bench=$build/bench/vault/vault_store_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ printf '%%PDF-1.7\n'; head -c $((30 * 1024 * 1024 - 9)) /dev/urandom; } > "$work/large.pdf"
cat "$work/large.pdf" > /dev/null

ours=$("$bench" "$work" "$work/large.pdf")
echo "$ours"

seconds() { local start=$(date +%s.%N); "$@" > /dev/null 2>&1; echo "$(date +%s.%N) - $start" | bc; }
while read -r line; do
  case "$line" in
  records=*)
    records=$(sed -E 's/records=([0-9]+).*/\1/' <<<"$line")
    commit=$(sed -E 's/.*commit_seconds=([0-9.]+).*/\1/' <<<"$line")
    bytes=$(sed -E 's/.*manifest_bytes=([0-9]+).*/\1/' <<<"$line")
    floor=$(seconds bash -c "dd if=/dev/urandom of='$work/floor.next' bs=$bytes count=1 iflag=fullblock conv=fsync status=none && mv '$work/floor.next' '$work/floor'")
    echo "records $records: commit ${commit} s; dd conv=fsync + mv of ${bytes} bytes ${floor} s; ratio $(echo "scale=2; $commit / $floor" | bc)"
    ;;
  esac
done <<<"$ours"

import=$(sed -nE 's/.*import_seconds=([0-9.]+).*/\1/p' <<<"$ours")
read_back=$(sed -nE 's/.*read_seconds=([0-9.]+).*/\1/p' <<<"$ours")
keyhex=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d " \n")
ivhex=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d " \n")
peers=$(seconds bash -c "openssl enc -aes-256-ctr -K $keyhex -iv $ivhex -in '$work/large.pdf' -out '$work/enc' && cp '$work/enc' '$work/copy' && sync '$work/copy'")
dec=$(seconds openssl enc -d -aes-256-ctr -K $keyhex -iv $ivhex -in "$work/enc" -out "$work/dec")
echo "import 30 MiB: ${import} s; openssl enc + cp + sync: ${peers} s; ratio $(echo "scale=2; $import / $peers" | bc)"
echo "read back 30 MiB: ${read_back} s; openssl enc -d: ${dec} s; ratio $(echo "scale=2; $read_back / $dec" | bc)"
