#!/usr/bin/env bash
# The vault's cipher and key derivation against openssl in the same run.
# Usage: compare_crypto.sh <bench build dir>
set -euo pipefail
build=${1:?bench build dir}
bench=$build/bench/vault/vault_crypto_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((30 * 1024 * 1024)) /dev/urandom > "$work/input"
cat "$work/input" > /dev/null

ours=$("$bench" "$work/input" "$work")
value() { sed -nE "s/.*$1=([0-9.]+).*/\1/p" <<<"$ours" | head -1; }

# openssl speed prints kB/s (1000 bytes) for the block size asked for.
speed_kbps=$(openssl speed -evp aes-256-gcm -bytes 1048576 -seconds 2 2>/dev/null | awk 'tolower($1) == "aes-256-gcm" {print $NF}' | tr -d k)
openssl_mbps=$(echo "scale=1; $speed_kbps / 1000" | bc)

seconds() { local start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc; }
keyhex=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d " \n")
ivhex=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d " \n")
enc_s=$(seconds bash -c "openssl enc -aes-256-ctr -K $keyhex -iv $ivhex -in '$work/input' -out '$work/enc' && sync '$work/enc' && openssl enc -d -aes-256-ctr -K $keyhex -iv $ivhex -in '$work/enc' -out '$work/dec' && sync '$work/dec'")
kdf_s=$(seconds openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:123456 -kdfopt salt:ssssssssssssssss -kdfopt iter:120000 PBKDF2)

ratio() { echo "scale=2; $(value "$1") / $openssl_mbps" | bc; }
echo "in memory:  seal 1 MiB $(value seal_1MiB_MBps) MB/s, open $(value open_1MiB_MBps); seal 30 MiB $(value seal_30MiB_MBps), open $(value open_30MiB_MBps)"
echo "files:      seal 1 MiB $(value seal_file_1MiB_MBps) MB/s, open $(value open_file_1MiB_MBps); seal 30 MiB $(value seal_file_30MiB_MBps), open $(value open_file_30MiB_MBps)"
echo "openssl speed aes-256-gcm 1 MiB blocks: ${openssl_mbps} MB/s"
echo "ratio / openssl, in memory: seal 1 MiB $(ratio seal_1MiB_MBps), 30 MiB $(ratio seal_30MiB_MBps); open 1 MiB $(ratio open_1MiB_MBps), 30 MiB $(ratio open_30MiB_MBps)"
echo "ratio / openssl, files:     seal 1 MiB $(ratio seal_file_1MiB_MBps), 30 MiB $(ratio seal_file_30MiB_MBps); open 1 MiB $(ratio open_file_1MiB_MBps), 30 MiB $(ratio open_file_30MiB_MBps)"
echo "file round trip: $(value file_round_trip_seconds) s; openssl enc -aes-256-ctr (with sync): ${enc_s} s; ratio $(echo "scale=2; $(value file_round_trip_seconds) / $enc_s" | bc)"
echo "PIN key (120,000 rounds): $(value derive_seconds) s; openssl kdf: ${kdf_s} s; ratio $(echo "scale=2; $(value derive_seconds) / $kdf_s" | bc)"
