#!/usr/bin/env bash
# The snapshot formats and the account's snapshot store beside plain tools in the same run:
# - a descriptor over 256 MiB of sealed objects (cut into parts, each hashed) beside sha256sum of
#   the same bytes from a warm file;
# - a bundle filling its 96 MiB bound written and read back: times, and the peak resident memory
#   against the input's size (writing holds the input and the bundle; reading only views it);
# - a 40 MiB part downloaded through the store (bounded, hashed, checked per piece) beside curl
#   on the same object URL of the same optimised development server, median MB/s of the rounds.
# Starts the peers with the optimised server (they replace a test run's peers of this tree).
# Usage: bench/vault/compare_snapshots.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${BENCH_ROUNDS:-3}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh vault_snapshot_bench
bench=build/bench/bench/vault/vault_snapshot_bench
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=$("$bench" create "$bench_work/objects")
value() { sed -nE "s/.*$1=([0-9.]+).*/\1/p" <<<"$ours"; }
sha256sum "$bench_work/objects" >/dev/null
sums=()
for round in $(seq 3); do
  start=$(date +%s.%N)
  sha256sum "$bench_work/objects" >/dev/null
  sums+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
sum=$(printf '%s\n' "${sums[@]}" | median)
echo "descriptor over $(value bytes) bytes ($(value parts) parts): $(value create_seconds) s; sha256sum ${sum} s; ratio $(ratio "$(value create_seconds)" "$sum")"
rm -f "$bench_work/objects"

ours=$("$bench" bundle)
echo "bundle of $(value input_bytes) bytes: encode $(value encode_seconds) s (one copy into a fresh buffer $(value copy_seconds) s, ratio $(ratio "$(value encode_seconds)" "$(value copy_seconds)")), decode $(value decode_seconds) s;" \
  "peak memory over the input's: $(( ($(value peak_after_kib) - $(value rss_input_kib)) * 1024 )) bytes, ratio to the input" \
  "$(ratio "$(( ($(value peak_after_kib) - $(value rss_input_kib)) * 1024 ))" "$(value input_bytes)")"

email="snapshot-bench-$$@velmora.test"
bench_user "$email" >/dev/null
token=$(bench_token "$email")
head -c 41943040 /dev/urandom >"$bench_work/part.aead"
ours=$("$bench" download "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" "$email" "$bench_password" \
  "$bench_work/part.aead" "$rounds")
path=$(sed -n 's/^path=//p' <<<"$ours")
down=()
for round in $(seq "$rounds"); do
  down+=("$(curl -sf --cacert "$VELMORA_DEVSERVER_CA" -H "apikey: $VELMORA_DEVSERVER_KEY" -H "Authorization: Bearer $token" \
    -o /dev/null -w '%{speed_download}' "$VELMORA_DEVSERVER_ORIGIN/storage/v1/object/pdf-velmora-vault/$path")")
done
curl_mbps=$(awk -v c="$(printf '%s\n' "${down[@]}" | median)" 'BEGIN { printf "%.1f", c / 1e6 }')
echo "40 MiB part download: store $(value download_mbps) MB/s, the backend client alone $(value client_mbps) MB/s, curl ${curl_mbps} MB/s;" \
  "store/curl $(ratio "$(value download_mbps)" "$curl_mbps"), store/client $(ratio "$(value download_mbps)" "$(value client_mbps)");" \
  "store RSS before $(( $(value rss_before_kib) / 1024 )) MiB, peak after $(( $(value peak_after_kib) / 1024 )) MiB"
