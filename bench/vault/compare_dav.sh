#!/usr/bin/env bash
# The WebDAV client beside curl on the same Apache mod_dav (scripts/peers' WebDAV peer) in the same
# run: a 96 MiB file uploaded as a new file and downloaded, the median MB/s of three rounds each and
# the client/curl ratios, with the client's resident memory before and its peak after (both
# directions stream) beside curl's peak; then a depth-1 listing of a folder of 200 files, the
# median of 20 rounds, curl reusing its connection as the client does. Starts the peers (they
# replace a test run's peers of this tree) and stops them at the end.
# Usage: bench/vault/compare_dav.sh   (builds the bench preset's dav_client_bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${BENCH_ROUNDS:-3}"
lists="${BENCH_LISTS:-20}"
# shellcheck source=bench/vault/dav_peer.sh
source bench/vault/dav_peer.sh dav_client_bench
bench=build/bench/bench/vault/dav_client_bench
owner=$(stat -c %u:%g "$VELMORA_DAV_FOLDER")
folder=".pdfvelmora-vault-v1/bench$$"
dav_made+=("$folder")
mkdir -p "$VELMORA_DAV_FOLDER/$folder/snapshots" "$VELMORA_DAV_FOLDER/$folder/listing"
for i in $(seq 200); do
  head -c 4096 /dev/urandom >"$VELMORA_DAV_FOLDER/$folder/listing/$(printf '%064d' "$i").aead"
done
chown -R "$owner" "$VELMORA_DAV_FOLDER/.pdfvelmora-vault-v1"
head -c 100663296 /dev/urandom >"$work/bundle.aead"
base="$dav_root/$folder"

curl_up=()
curl_peak=0
for round in $(seq "$rounds"); do
  curl_up+=("$(/usr/bin/time -f '%M' -o "$work/curl.kib" curl -sf "${auth[@]}" -H 'If-None-Match: *' \
    -H 'Content-Type: application/octet-stream' -T "$work/bundle.aead" -o /dev/null -w '%{speed_upload}' "$base/snapshots/curl-$round.aead")")
  curl_peak=$(peak "$curl_peak" "$(cat "$work/curl.kib")")
done
ours_up=$("$bench" upload "${args[@]}" "$work/bundle.aead" "$folder/snapshots" "$rounds")
# A while later for the server: its tags turn strong, as for another device's download.
find "$VELMORA_DAV_FOLDER/$folder" -type f -exec touch -d '1 hour ago' {} +
for _ in $(seq "$rounds"); do curl_get "$base/snapshots/curl-1.aead" '%{speed_download}'; done
ours_down=$("$bench" download "${args[@]}" "$folder/snapshots/client-1.aead" "$work" "$rounds")

curl_list=$(curl_listing_ms "$base/listing" "$lists")
ours_list=$("$bench" list "${args[@]}" "$folder/listing" x "$lists")

up=$(printf '%s\n' "${curl_up[@]}" | median)
down=$(printf '%s\n' "${curl_gets[@]}" | median)
awk -v o="$(value "$ours_up" mbps)" -v c="$up" 'BEGIN { printf "96 MiB upload     client %.1f MB/s   curl %.1f MB/s   client/curl %.2f\n", o, c / 1e6, o / (c / 1e6) }'
awk -v o="$(value "$ours_down" mbps)" -v c="$down" 'BEGIN { printf "96 MiB download   client %.1f MB/s   curl %.1f MB/s   client/curl %.2f\n", o, c / 1e6, o / (c / 1e6) }'
awk -v ub="$(value "$ours_up" rss_before_mib)" -v up="$(value "$ours_up" peak_after_mib)" -v db="$(value "$ours_down" rss_before_mib)" \
  -v dp="$(value "$ours_down" peak_after_mib)" -v c="$curl_peak" \
  'BEGIN { printf "client RSS upload %d -> peak %d MiB, download %d -> peak %d MiB (96 MiB file)   curl peak %d MiB\n", ub, up, db, dp, c / 1024 }'
awk -v o="$(value "$ours_list" ms)" -v c="$curl_list" -v n="$(value "$ours_list" entries)" \
  'BEGIN { printf "depth-1 listing of %d entries   client %.2f ms   curl %.2f ms   client/curl %.2f (time, lower is better)\n", n, o, c, o / c }'
