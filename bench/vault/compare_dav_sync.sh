#!/usr/bin/env bash
# The WebDAV vault synchronisation beside curl on the same Apache mod_dav (scripts/peers' WebDAV
# peer) in the same run:
# - a run of a vault whose folder lists 200 bundles, every one merged before, the median of
#   ROUNDS runs, beside curl's median of the same depth-1 PROPFIND of that folder (20 rounds over
#   one connection, as the client keeps its connection) and beside curl sending the run's whole
#   request sequence over one connection (three MKCOLs answered 405 with a depth-0 PROPFIND each,
#   the listing, a depth-0 PROPFIND of its own bundle, one refused DELETE); the run also writes its
#   state file durably, which curl does not. Beside it the same run when it prunes the folder to its
#   newest bundles;
# - a new device restoring from one bundle of just under 96 MiB: the pull (listing, download,
#   check, merge) beside curl downloading the same file to disk, the whole run (then its export and
#   upload), and the run's peak resident memory beside curl's.
# Starts the peers (they replace a test run's peers of this tree) and stops them at the end.
# Usage: bench/vault/compare_dav_sync.sh   (builds the bench preset's dav_vault_sync_bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${BENCH_ROUNDS:-5}"
pulls="${BENCH_PULLS:-3}"
lists="${BENCH_LISTS:-20}"
# shellcheck source=bench/vault/dav_peer.sh
source bench/vault/dav_peer.sh dav_vault_sync_bench
bench=build/bench/bench/vault/dav_vault_sync_bench
args+=("$VELMORA_DAV_FOLDER" "$work")
echo "load before: $(uptime)"

ours_list=$("$bench" listed "${args[@]}" "$rounds")
remote=$(value "$ours_list" remote)
dav_made+=("$(dirname "$remote")")
curl_list=$(curl_listing_ms "$dav_root/$remote" "$lists")

# The run's requests: per folder of the chain a MKCOL (405: it is there) and the PROPFIND that
# checks it is a folder, the listing, the PROPFIND of its own bundle, a DELETE its tag refuses.
own=$(find "$VELMORA_DAV_FOLDER/$remote" -maxdepth 1 -type f -printf '%f\n' -quit)
IFS=/ read -r top vault _ <<<"$remote"
sequence=()
next=()
for path in "$top" "$top/$vault" "$remote"; do
  propfind 0 "$dav_root/$path"
  sequence+=("${next[@]}" -s "${auth[@]}" -X MKCOL -o /dev/null -w '%{time_total}\n' "$dav_root/$path" --next "${transfer[@]}")
  next=(--next)
done
propfind 1 "$dav_root/$remote"
sequence+=(--next "${transfer[@]}")
propfind 0 "$dav_root/$remote/$own"
sequence+=(--next "${transfer[@]}")
sequence+=(--next -s "${auth[@]}" -X DELETE -H 'If-Match: "changed"' -o /dev/null -w '%{time_total}\n' "$dav_root/$remote/$own")
all=("${sequence[@]}")
for _ in $(seq 2 "$lists"); do all+=(--next "${sequence[@]}"); done
curl_sequence=$(curl "${all[@]}" | awk '{ s += $1 * 1000 } NR % 9 == 0 { print s; s = 0 }' | median)

ours_pull=$("$bench" pull "${args[@]}" "$pulls")
bundle=$(value "$ours_pull" remote)
dav_made+=("$(dirname "$(dirname "$bundle")")")
for _ in $(seq "$pulls"); do curl_get "$dav_root/$bundle" '%{time_total}'; done
curl_get_s=$(printf '%s\n' "${curl_gets[@]}" | median)

awk -v o="$(value "$ours_list" steady_ms)" -v c="$curl_list" -v s="$curl_sequence" -v n="$(value "$ours_list" entries)" \
  'BEGIN { printf "run over %d listed bundles, all seen   %.2f ms   curl PROPFIND %.2f ms   run/PROPFIND %.2f   curl same 9 requests %.2f ms   run/requests %.2f\n", n, o, c, o / c, s, o / s }'
awk -v p="$(value "$ours_list" pruning_ms)" -v n="$(value "$ours_list" pruned)" -v c="$curl_list" \
  'BEGIN { printf "the same run pruning %d of them   %.2f ms   run/PROPFIND %.2f\n", n, p, p / c }'
awk -v o="$(value "$ours_pull" pull_s)" -v r="$(value "$ours_pull" run_s)" -v c="$curl_get_s" -v b="$(value "$ours_pull" bundle_bytes)" \
  'BEGIN { printf "pull of one %.1f MiB bundle   %.2f s   curl GET %.2f s   pull/GET %.2f   whole restoring run (then export and upload) %.2f s\n", b / 1048576, o, c, o / c, r }'
awk -v b="$(value "$ours_pull" rss_before_mib)" -v p="$(value "$ours_pull" peak_mib)" -v c="$curl_peak" \
  'BEGIN { printf "restoring run RSS %d -> peak %d MiB   curl peak %d MiB\n", b, p, c / 1024 }'
echo "load after: $(uptime)"
