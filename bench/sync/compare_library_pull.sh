#!/usr/bin/env bash
# The cloud library engine's pull beside curl on the same optimised development server in the same
# run: an account holding 1,000 small PDFs (published through the gateway first), pulled by a new
# device with an empty library (listing, download into a private folder with size and digest
# checks, import into the library, the state written after every document), against one curl
# process downloading the same 1,000 objects over one connection (the transfer alone): seconds,
# requests, peak resident memory, and the ratios. Best of BENCH_ROUNDS pulls, each on a fresh
# library (the cloud side stays).
# Starts the peers with the optimised server (they replace a test run's peers of this tree).
# Usage: bench/sync/compare_library_pull.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
documents="${BENCH_DOCUMENTS:-1000}"
rounds="${BENCH_ROUNDS:-3}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh library_gateway_bench
bench=build/bench/bench/sync/library_gateway_bench
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The requests the server logged for an account since a UTC time ("" for all it kept); the log
# keeps an account's last 5,000, so a count that reaches them is a floor.
requests_since() {
  curl -sf -H "Authorization: Bearer $VELMORA_DEVSERVER_CONTROL_TOKEN" "$VELMORA_DEVSERVER_CONTROL/requests?scope=$1" |
    python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin)["requests"] if r["time"] >= sys.argv[1]))' "$2"
}
now_utc() { date -u +%Y-%m-%dT%H:%M:%S.%3NZ; }
server=("$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA")

mkdir -p "$bench_work/pdfs" "$bench_work/empty" "$bench_work/got"
python3 - "$bench_work/pdfs" "$documents" <<'PY'
import sys
sys.path.insert(0, "bench")
from bench_support import write_pdf
folder, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    write_pdf("%s/%04d.pdf" % (folder, n), [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"],
              b"%PDF-1.4\n% pull " + str(n).encode() + b"\n")
PY

email="library-pull-$$@velmora.test"
owner=$(bench_user "$email")
"$bench" publish "${server[@]}" "$email" "$bench_password" "$bench_work/pdfs" >/dev/null
# The requests of signing in and taking the account, counted on an empty library.
baseline="library-pull-baseline-$$@velmora.test"
bench_user "$baseline" >/dev/null
"$bench" publish "${server[@]}" "$baseline" "$bench_password" "$bench_work/empty" >/dev/null
sign_in=$(requests_since "$baseline" "")

best=""
for _ in $(seq "$rounds"); do
  since=$(now_utc)
  ours=$("$bench" pull "${server[@]}" "$email" "$bench_password" -)
  requests=$(($(requests_since "$email" "$since") - sign_in))
  seconds=$(sed -nE 's/^pull_seconds=([0-9.]+)/\1/p' <<<"$ours")
  if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
    best=$seconds
    pulled=$(sed -nE 's/^documents=([0-9]+)/\1/p' <<<"$ours")
    peak=$(sed -nE 's/^peak_mib=([0-9.]+)/\1/p' <<<"$ours")
    pull_requests=$requests
  fi
done
[ "$pulled" = "$documents" ] || { echo "the pull brought $pulled of $documents documents" >&2; exit 1; }

token=$(bench_token "$email")
config="$bench_work/downloads.curl"
: >"$config"
n=0
for file in "$bench_work"/pdfs/*.pdf; do
  name=$(sha256sum "$file" | cut -c1-64)
  [ -s "$config" ] && echo 'next' >>"$config"
  printf '%s\n' silent fail "cacert = \"$VELMORA_DEVSERVER_CA\"" "output = \"$bench_work/got/$n.pdf\"" \
    "header = \"apikey: $VELMORA_DEVSERVER_KEY\"" "header = \"Authorization: Bearer $token\"" \
    "url = \"$VELMORA_DEVSERVER_ORIGIN/storage/v1/object/pdf-velmora-library/$owner/$name.pdf\"" >>"$config"
  n=$((n + 1))
done
curl_best=""
for _ in $(seq "$rounds"); do
  rm -f "$bench_work"/got/*
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$bench_work/curl.peak" curl -K "$config"
  elapsed=$(echo "$(date +%s.%N) - $start" | bc)
  if [ -z "$curl_best" ] || awk -v a="$elapsed" -v b="$curl_best" 'BEGIN { exit !(a < b) }'; then
    curl_best=$elapsed
    curl_peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$bench_work/curl.peak")
  fi
done
got=$(find "$bench_work/got" -name '*.pdf' -size +0 | wc -l)
[ "$got" = "$documents" ] || { echo "curl downloaded $got of $documents objects" >&2; exit 1; }

echo "pulling $pulled new documents: engine $best s, curl downloading the same objects $curl_best s; ratio $(ratio "$best" "$curl_best")"
echo "requests: engine $pull_requests ($(ratio "$pull_requests" "$pulled") per document), curl $documents"
echo "peak resident memory: engine $peak MiB, curl $curl_peak MiB; ratio $(ratio "$peak" "$curl_peak")"
echo "load: $(uptime)"
