#!/usr/bin/env bash
# Joining a local vault of 20 PDFs of 10 MiB to another vault (each document decrypted, re-sealed
# under the other key and written flushed), against what re-encrypting the same bytes costs
# openssl in the same run: openssl enc -d piped into openssl enc -e, aes-256-ctr, per file, once
# alone and once with a sync of the written files (the vault flushes each one).
# Usage: compare_migration.sh <bench build dir>
set -euo pipefail
build=${1:?bench build dir}
bench=$build/bench/vault/vault_migration_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/pdfs" "$work/enc" "$work/out" "$work/run"
for i in $(seq -w 1 20); do
    { printf '%%PDF-1.7\n'; head -c $((10 * 1024 * 1024 - 9)) /dev/urandom; } > "$work/pdfs/doc-$i.pdf"
done
k1=$(openssl rand -hex 32); iv1=$(openssl rand -hex 16)
k2=$(openssl rand -hex 32); iv2=$(openssl rand -hex 16)
for f in "$work"/pdfs/*; do openssl enc -e -aes-256-ctr -K "$k1" -iv "$iv1" -in "$f" -out "$work/enc/$(basename "$f")"; done
cat "$work"/pdfs/* "$work"/enc/* > /dev/null # same page-cache state for every contender

line=$("$bench" "$work/pdfs" "$work/run")
echo "$line"
ours=$(sed -E 's/.*migration_seconds=([0-9.]+).*/\1/' <<<"$line")

reencrypt() {
    for f in "$work"/enc/*; do
        openssl enc -d -aes-256-ctr -K "$k1" -iv "$iv1" -in "$f" | openssl enc -e -aes-256-ctr -K "$k2" -iv "$iv2" -out "$work/out/$(basename "$f")"
    done
}
start=$(date +%s.%N); reencrypt; pipes=$(echo "$(date +%s.%N) - $start" | bc)
rm -f "$work"/out/*
start=$(date +%s.%N); reencrypt; sync -f "$work/out"; synced=$(echo "$(date +%s.%N) - $start" | bc)

mb=$(echo "scale=1; 20 * 10 * 1048576 / 1000000" | bc)
echo "migration of 20 x 10 MiB: ${ours} s ($(echo "scale=1; $mb / $ours" | bc) MB/s)"
echo "openssl enc -d | openssl enc -e: ${pipes} s ($(echo "scale=1; $mb / $pipes" | bc) MB/s); with sync: ${synced} s"
echo "ratio migration / openssl pipes:        $(echo "scale=2; $ours / $pipes" | bc)"
echo "ratio migration / openssl pipes + sync: $(echo "scale=2; $ours / $synced" | bc)"
