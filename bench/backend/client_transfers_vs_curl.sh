#!/usr/bin/env bash
# The application's backend client against curl on the same optimised development server and the
# same object URL in the same run: a 40 MiB object (under every bucket's limit) uploaded (a new
# object each round, as the library bucket never replaces one) and downloaded, the median MB/s of three rounds of each and the
# client/curl ratios; the client process's resident memory before the transfers and its peak
# after them, beside curl's own peak (the server reads uploads whole, so only the clients are
# measured); then the client's broadcast round trip (send on one client, receive on another of
# the same user) beside the server's fan-out bench. Starts the peers with the optimised server
# (they replace a test run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${BENCH_ROUNDS:-3}"
messages="${BENCH_MESSAGES:-200}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh backend_transfer_bench realtime_fanout
email="transfer-bench-$$@velmora.test"
owner=$(bench_user "$email")
token=$(bench_token "$email")
head -c 41943040 /dev/urandom >"$bench_work/object.pdf"
base="$VELMORA_DEVSERVER_ORIGIN/storage/v1/object/pdf-velmora-library/$owner"
auth=(--cacert "$VELMORA_DEVSERVER_CA" -H "apikey: $VELMORA_DEVSERVER_KEY" -H "Authorization: Bearer $token")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
curl_up=()
curl_down=()
curl_peak=0
# The library bucket never replaces an object: each round stores a new one.
for round in $(seq "$rounds"); do
  object="$base/bench-curl-$round.pdf"
  curl_up+=("$(curl -sf "${auth[@]}" -H 'Content-Type: application/pdf' -H 'Cache-Control: max-age=3600' -H 'x-upsert: false' \
    --data-binary @"$bench_work/object.pdf" -o /dev/null -w '%{speed_upload}' "$object")")
  curl_down+=("$(/usr/bin/time -f '%M' -o "$bench_work/curl.kib" curl -sf "${auth[@]}" -o /dev/null -w '%{speed_download}' "$object")")
  curl_peak=$(awk -v a="$curl_peak" -v b="$(cat "$bench_work/curl.kib")" 'BEGIN { print (b > a ? b : a) }')
done
up=$(printf '%s\n' "${curl_up[@]}" | median)
down=$(printf '%s\n' "${curl_down[@]}" | median)

ours=$(build/bench/bench/backend/backend_transfer_bench "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" \
  "$email" "$bench_password" "$owner" "$bench_work/object.pdf" "$rounds" "$messages")
value() { echo "$ours" | sed -n "s/^$1 //p"; }
awk -v o="$(value upload)" -v c="$up" 'BEGIN { printf "40 MiB upload     client %.1f MB/s   curl %.1f MB/s   client/curl %.2f\n", o, c / 1e6, o / (c / 1e6) }'
awk -v o="$(value download)" -v c="$down" 'BEGIN { printf "40 MiB download   client %.1f MB/s   curl %.1f MB/s   client/curl %.2f\n", o, c / 1e6, o / (c / 1e6) }'
awk -v b="$(value rss_before_kib)" -v p="$(value peak_after_kib)" -v c="$curl_peak" \
  'BEGIN { printf "client RSS before %d MiB, peak after %d MiB (growth %d MiB for a 40 MiB object)   curl peak %d MiB\n", b / 1024, p / 1024, (p - b) / 1024, c / 1024 }'
echo "broadcast round trip, client to client: p50 $(value roundtrip_p50_ms) ms   p99 $(value roundtrip_p99_ms) ms   ($messages messages)"

tls=build/test/peers/devserver/data/tls
build/bench/bench/backend/realtime_fanout "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" \
  "library-sync:$owner" "$token" "$tls/server.crt" "$tls/server.key" 30
