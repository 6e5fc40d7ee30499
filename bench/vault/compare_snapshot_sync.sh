#!/usr/bin/env bash
# The account's vault synchronisation beside curl on the same optimised development server, in the
# same run:
# - a 200 MiB vault uploaded by one run (parts, each read back, the descriptor, its read-back):
#   the parts' MB/s without the read-back beside curl uploading the same part files one after
#   another over one connection, and what the read-back adds;
# - a run after one new 1 MiB document: the bytes it uploaded against that document's sealed
#   file, the manifest and the descriptor;
# - a 1,000-document vault pulled whole by a second device, beside curl downloading the same
#   objects one after another over one connection.
# Starts the peers with the optimised server (they replace a test run's peers of this tree).
# Usage: bench/vault/compare_snapshot_sync.sh [MiB] [documents]
set -euo pipefail
cd "$(dirname "$0")/../.."
mebibytes="${1:-200}"
documents="${2:-1000}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh supabase_vault_sync_bench
bench=build/bench/bench/vault/supabase_vault_sync_bench
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }

email="snapshot-sync-bench-$$@velmora.test"
bench_user "$email" >/dev/null
token=$(bench_token "$email")
ours=$("$bench" upload "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" "$email" "$bench_password" "$bench_work" "$mebibytes")
value() { sed -nE "s/.*$1=([0-9a-f.-]+).*/\1/p" <<<"$ours"; }
owner=$(value owner)
# curl sends the same part files into a folder of another vault of the account.
config="$bench_work/curl-upload"
: >"$config"
for part in "$bench_work"/parts/*; do
  printf 'url = "%s/storage/v1/object/pdf-velmora-vault/%s/ffffffffffffffffffffffffffffffff/objects/%s"\nupload-file = "%s"\noutput = /dev/null\n' \
    "$VELMORA_DEVSERVER_ORIGIN" "$owner" "$(basename "$part")" "$part" >>"$config"
done
start=$(date +%s.%N)
curl -sf --cacert "$VELMORA_DEVSERVER_CA" -H "apikey: $VELMORA_DEVSERVER_KEY" -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/octet-stream' -X POST -K "$config"
curl_seconds=$(echo "$(date +%s.%N) - $start" | bc)
upload_seconds=$(echo "$(value run_seconds) - $(value readback_seconds)" | bc)
echo "$mebibytes MiB vault, one run $(value run_seconds) s: parts without read-back $(mbps "$(value part_bytes)" "$upload_seconds") MB/s," \
  "curl $(mbps "$(value part_bytes)" "$curl_seconds") MB/s, ratio $(ratio "$curl_seconds" "$upload_seconds");" \
  "the read-back $(value readback_seconds) s, $(ratio "$(value readback_seconds)" "$(value run_seconds)") of the run"
floor=$(( $(value document_bytes) + $(value manifest_bytes) + $(value descriptor_bytes) ))
echo "after one new document: $(value incremental_bytes) bytes uploaded in $(value incremental_seconds) s; document + manifest + descriptor" \
  "$floor bytes; ratio $(ratio "$(value incremental_bytes)" "$floor")"

email="snapshot-pull-bench-$$@velmora.test"
bench_user "$email" >/dev/null
token=$(bench_token "$email")
ours=$("$bench" pull "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" "$email" "$bench_password" "$bench_work" "$documents")
config="$bench_work/curl-download"
: >"$config"
while read -r path; do
  printf 'url = "%s/storage/v1/object/pdf-velmora-vault/%s"\noutput = /dev/null\n' "$VELMORA_DEVSERVER_ORIGIN" "$path" >>"$config"
done <"$bench_work/paths"
start=$(date +%s.%N)
curl -sf --cacert "$VELMORA_DEVSERVER_CA" -H "apikey: $VELMORA_DEVSERVER_KEY" -H "Authorization: Bearer $token" -K "$config"
curl_seconds=$(echo "$(date +%s.%N) - $start" | bc)
echo "$documents documents pulled by a second device: $(value pull_seconds) s for $(value pulled_bytes) bytes; curl of the same objects" \
  "$curl_seconds s; ratio $(ratio "$(value pull_seconds)" "$curl_seconds")"
