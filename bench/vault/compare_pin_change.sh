#!/usr/bin/env bash
# A PIN change end to end (two PIN-key derivations and the keyring's round trips) on a keyring of
# its own, against two openssl PBKDF2 runs of the same parameters (SHA-256, 120,000 rounds, 32
# bytes) in the same run. The ratio's excess over the derivation's own ratio is the keyring's share.
# Usage: compare_pin_change.sh <bench build dir>
set -euo pipefail
build=${1:?bench build dir}
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=$build/bench/vault/vault_pin_change_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours=$("$root/scripts/with-session-keyring" "$bench" "$work")
echo "$ours"
value() { sed -nE "s/.*$1=([0-9.]+).*/\1/p" <<<"$ours" | head -1; }

kdf() { openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:135791 -kdfopt salt:ssssssssssssssss -kdfopt iter:120000 PBKDF2 > /dev/null; }
rounds=6
start=$(date +%s.%N)
for _ in $(seq $rounds); do kdf; kdf; done
pair=$(echo "scale=4; ($(date +%s.%N) - $start) / $rounds" | bc)
one=$(echo "scale=4; $pair / 2" | bc)

change=$(value pin_change_seconds)
derive=$(value derive_seconds)
echo "PIN change end to end: ${change} s (prepare $(value prepare_seconds) s, commit $(value commit_seconds) s); two openssl kdf PBKDF2 runs: ${pair} s"
echo "ratio PIN change / two openssl kdf runs: $(echo "scale=2; $change / $pair" | bc)"
echo "ratio one PIN key / one openssl kdf run:  $(echo "scale=2; $derive / $one" | bc)"
echo "keyring and file share of the change: $(echo "scale=2; ($change - 2 * $derive) / $change" | bc)"
