#!/usr/bin/env bash
# The application's backend client against curl on the same optimised development server in the
# same run: sequential GET /auth/v1/user requests and 200-row selects of library_documents over
# one keep-alive TLS connection each, as requests per second and the client/curl ratio. Builds
# the bench targets it needs and starts the peers with the optimised server (they replace a test
# run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
requests="${BENCH_REQUESTS:-2000}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh backend_client_bench
email="client-bench-$$@velmora.test"
owner=$(bench_user "$email")
token=$(bench_token "$email")
control /sql "{\"statement\":\"insert into library_documents (owner_id, id, name, size_bytes, imported_at) select \$\$$owner\$\$::uuid, encode(sha256((\$\$$owner\$\$ || n)::bytea), 'hex'), 'd' || n || '.pdf', n, now() from generate_series(1, 200) n\"}" >/dev/null

columns="id,name,folder_id,size_bytes,imported_at,is_favorite,revision,deleted_at,updated_at"
select_url="$VELMORA_DEVSERVER_ORIGIN/rest/v1/library_documents?select=$columns&owner_id=eq.$owner&order=id.desc.nullslast&limit=200&offset=0"
# curl: one process, one connection, the same request `requests` times (plus one to warm up).
curl_rate() {
  local config="$bench_work/curl.conf" start end
  {
    echo "cacert = \"$VELMORA_DEVSERVER_CA\""
    echo "header = \"apikey: $VELMORA_DEVSERVER_KEY\""
    echo "header = \"Authorization: Bearer $token\""
    echo "header = \"$2\""
    for _ in $(seq 0 "$requests"); do echo "url = \"$1\""; echo "output = /dev/null"; done
  } >"$config"
  start=$(date +%s.%N)
  curl -s -f -K "$config"
  end=$(date +%s.%N)
  awk -v n="$requests" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", n / (e - s) }'
}
curl_user=$(curl_rate "$VELMORA_DEVSERVER_ORIGIN/auth/v1/user" "X-Supabase-Api-Version: 2024-01-01")
curl_select=$(curl_rate "$select_url" "Accept-Profile: public")
ours=$(build/bench/bench/backend/backend_client_bench "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" \
  "$email" "$bench_password" "$owner" "$requests")
ours_user=$(echo "$ours" | sed -n 's/^user //p')
ours_select=$(echo "$ours" | sed -n 's/^select200 //p')
awk -v o="$ours_user" -v c="$curl_user" 'BEGIN { printf "GET /auth/v1/user   client %.1f req/s   curl %.1f req/s   client/curl %.2f\n", o, c, o / c }'
awk -v o="$ours_select" -v c="$curl_select" 'BEGIN { printf "200-row select      client %.1f req/s   curl %.1f req/s   client/curl %.2f\n", o, c, o / c }'
